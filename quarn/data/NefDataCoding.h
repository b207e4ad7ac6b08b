#pragma once
// Decoding of one AOI block from a cursor that may read from memory or from
// a file, shared by the data-set decoder and NefData::decode.
#include "quarn/data/DataFileFormat.h"
#include "quarn/data/NefData.h"

namespace quarn {

// Fills the AOI from the cursor's position (the AOI start tag may have been
// consumed already) and leaves the cursor after the block. False, with the
// AOI cleared, when the block cannot be read.
bool decodeAoi(NefData& aoi, datafile::ByteReader& in);

}  // namespace quarn
