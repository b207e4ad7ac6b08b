/*
 * Holds an ordered list of AOIs, two image names and metadata behind a pointer to an
 * implementation struct, and moves the whole set to and from the data file format. Writing takes
 * two passes: encodedSize computes the exact byte count and the metadata text, then encodeInto
 * fills a buffer of exactly that size with the header, each AOI block and the metadata. Reading
 * goes through decodeFrom, which builds a separate data set and swaps it in only on success. A
 * generation number travels with each implementation object, so pointers handed out by data() can
 * be checked for staleness.
 */
#include "quarn/data/NefDataSet.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <vector>

#include "quarn/data/DataFileFormat.h"
#include "quarn/data/DataFileIO.h"
#include "quarn/data/NefDataCoding.h"
#include "quarn/search/PointValidity.h"
#include "quarn/util/LargeBuffer.h"
#include "quarn/util/Logger.h"

namespace quarn {

using namespace datafile;

namespace {
// Shared by every data set in the process. The pre-increment makes the first number handed out 1,
// and no two implementation objects or clears get the same value.
std::atomic<uint64_t> generationCounter{0};
uint64_t nextGeneration() { return ++generationCounter; }
}  // namespace

struct NefDataSetImpl {
    std::vector<std::unique_ptr<NefData>> aois;
    std::string referenceImage;
    std::string deformedImage;
    NefDataSetMetadata metadata;
    // Each new implementation draws a fresh number here, including the one a copy builds and the
    // temporary one that decodeFrom fills.
    uint64_t generation = nextGeneration();
};

NefDataSet::NefDataSet() : d(std::make_unique<NefDataSetImpl>()) {}

// Deep copy: each AOI is cloned, so the two sets never share NefData objects. The copy gets its
// own generation because its implementation is new.
NefDataSet::NefDataSet(const NefDataSet& other) : d(std::make_unique<NefDataSetImpl>()) {
    d->aois.reserve(other.d->aois.size());
    for (const auto& aoi : other.d->aois)
        d->aois.push_back(aoi->clone());
    d->referenceImage = other.d->referenceImage;
    d->deformedImage = other.d->deformedImage;
    d->metadata = other.d->metadata;
}

// Copy-and-swap: the copy is built completely before the swap, so an exception while cloning
// leaves this set untouched. The old content leaves with the temporary and is destroyed there.
NefDataSet& NefDataSet::operator=(const NefDataSet& other) {
    if (this != &other) {
        NefDataSet copy(other);
        swap(copy);
    }
    return *this;
}

NefDataSet::~NefDataSet() { clear(); }

void NefDataSet::clear() {
    d->aois.clear();
    d->referenceImage.clear();
    d->deformedImage.clear();
    d->metadata.clear();
    // A new generation marks every pointer from data() obtained before the clear as stale.
    d->generation = nextGeneration();
}

// Only the implementation pointers move, so the AOI objects and their generation change owner
// without being copied. Pointers from data() still point at live objects, which now belong to the
// other set.
void NefDataSet::swap(NefDataSet& other) noexcept { std::swap(d, other.d); }

int32_t NefDataSet::numData() const { return static_cast<int32_t>(d->aois.size()); }

NefData* NefDataSet::data(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= d->aois.size())
        return nullptr;
    return d->aois[index].get();
}

const NefData* NefDataSet::data(int32_t index) const {
    // Reuses the bounds check of the non-const overload and hands the result back as const.
    return const_cast<NefDataSet*>(this)->data(index);
}

int32_t NefDataSet::addData(std::unique_ptr<NefData> aoi) {
    // A null AOI is refused with -1, and nothing is appended.
    if (!aoi)
        return -1;
    d->aois.push_back(std::move(aoi));
    return numData() - 1;
}

uint64_t NefDataSet::generation() const { return d->generation; }

const std::string& NefDataSet::referenceImage() const { return d->referenceImage; }
const std::string& NefDataSet::deformedImage() const { return d->deformedImage; }
void NefDataSet::setReferenceImage(const std::string& name) { d->referenceImage = name; }
void NefDataSet::setDeformedImage(const std::string& name) { d->deformedImage = name; }

// One 3-D AOI makes the whole set 3-D. A set with no AOIs reports Type2d.
KyDataSystemType NefDataSet::currentDataType() const {
    for (const auto& aoi : d->aois)
        if (aoi->currentDataType() == Type3d)
            return Type3d;
    return Type2d;
}

int64_t NefDataSet::matrixSize() const {
    int64_t total = 0;
    for (const auto& aoi : d->aois)
        total += aoi->matrixSize();
    return total;
}

namespace {

// Running minimum and maximum. The starting bounds are only placeholders, since result() reports
// nothing unless take() was called at least once. Taking 3, -1 and 5 gives (-1, 5).
struct RangeAccumulator {
    float minimum = 1e32f;
    float maximum = -1e32f;
    bool any = false;

    void take(float v) {
        minimum = std::min(minimum, v);
        maximum = std::max(maximum, v);
        any = true;
    }
    std::optional<std::pair<float, float>> result() const {
        if (!any)
            return std::nullopt;
        return std::make_pair(minimum, maximum);
    }
};

// A variable found, with an array.
bool hasArray(const NefDataVariable* record) { return record != nullptr && record->values() != nullptr; }

// Number of points of the AOI at which every record given can be read.
int32_t readablePoints(const NefData& aoi, std::initializer_list<const NefDataVariable*> records) {
    // Example: a 100-point grid whose validity record holds 100 values and whose variable holds 80
    // gives 80, so indexing stops before the shorter array ends.
    int32_t n = aoi.matrixSize();
    for (const NefDataVariable* r : records)
        n = std::min(n, r->count());
    return n;
}

}  // namespace

// AOIs lacking a validity array, the variable or any points are passed over rather than failing.
// Only points whose validity value passes validPoint contribute, so the result is empty when no
// AOI has a single valid point.
std::optional<std::pair<float, float>> NefDataSet::range(const std::string& variable) const {
    RangeAccumulator acc;
    for (const auto& aoi : d->aois) {
        const NefDataVariable* validity = aoi->correlationRecord();
        const NefDataVariable* variableRecord = aoi->findRecord(std::nullopt, variable);
        if (!hasArray(validity) || !hasArray(variableRecord) || aoi->matrixSize() < 1)
            continue;
        const int32_t n = readablePoints(*aoi, {validity, variableRecord});
        const float* valid = validity->values();
        const float* values = variableRecord->values();
        for (int32_t k = 0; k < n; ++k)
            if (validPoint(valid[k]))
                acc.take(values[k]);
    }
    return acc.result();
}

// Same walk as range(), but over the per-point sum, so the extremes are of a+b and not sums of
// separate extremes. With a = (1, 4) and b = (3, -2), the sums are 4 and 2 and the range is (2,
// 4).
std::optional<std::pair<float, float>> NefDataSet::sumRange(const std::string& first,
                                                            const std::string& second) const {
    RangeAccumulator acc;
    for (const auto& aoi : d->aois) {
        const NefDataVariable* validity = aoi->correlationRecord();
        const NefDataVariable* firstRecord = aoi->findRecord(std::nullopt, first);
        const NefDataVariable* secondRecord = aoi->findRecord(std::nullopt, second);
        if (!hasArray(validity) || !hasArray(firstRecord) || !hasArray(secondRecord) || aoi->matrixSize() < 1)
            continue;
        const int32_t n = readablePoints(*aoi, {validity, firstRecord, secondRecord});
        const float* valid = validity->values();
        const float* a = firstRecord->values();
        const float* b = secondRecord->values();
        for (int32_t k = 0; k < n; ++k)
            if (validPoint(valid[k]))
                acc.take(a[k] + b[k]);
    }
    return acc.result();
}

NefDataSetMetadata& NefDataSet::metadata() { return d->metadata; }
const NefDataSetMetadata& NefDataSet::metadata() const { return d->metadata; }

void NefDataSet::appendTransformation(const RigidTransform& transform) {
    d->metadata.transformations.push_back(transform);
}

bool NefDataSet::load(const std::string& path) { return loadRange(path, 0, -1); }

bool NefDataSet::loadRange(const std::string& path, int64_t offset, int64_t size) {
    FileByteSource source;
    // The size limit is checked before anything is decoded. Since strict is false, either magic is
    // accepted.
    if (!source.open(path, offset, size) || source.size() > kMaxFileSize)
        return false;
    return decodeSource(source, false);
}

bool NefDataSet::save(const std::string& path) const {
    int64_t size = 0;
    std::unique_ptr<uint8_t[]> bytes = encode(false, size);
    if (!bytes)
        return false;
    return writeFileAtomically(path, bytes.get(), size);
}

// The metadata is serialised first because its length is part of the size. An exception from
// serialisation is logged and turns into no size.
std::optional<int64_t> NefDataSet::encodedSize(std::string& metadataText) const {
    try {
        metadataText = metadataToText(d->metadata);
    } catch (const std::exception& e) {
        QUARN_LOG(error, std::string("Metadata could not be written: ") + e.what());
        return std::nullopt;
    }
    // The 16 bytes are the four header words: magic, version, AOI-count tag and the count itself.
    int64_t size = 16 + stringFieldSize(d->referenceImage) + stringFieldSize(d->deformedImage);
    // A data set without AOIs still marks where the AOIs would start.
    if (d->aois.empty())
        size += 4;
    for (const auto& aoi : d->aois) {
        for (const NefDataVariable& v : aoi->variables()) {
            // Every variable must hold exactly one value per grid point. A single mismatch refuses
            // the whole set before any byte is written.
            if (v.count() != aoi->matrixSize()) {
                QUARN_LOG(error, "Variable size does not match the grid, cannot write \"" + v.name + "\".");
                return std::nullopt;
            }
        }
        size += aoi->encodedSize();
    }
    // These are the metadata tag word and the length word, followed by the text. An empty text
    // still costs 8 bytes because kEmptyLength is written in place of a length; 10 bytes of text
    // add 18.
    size += 8 + static_cast<int64_t>(metadataText.size());
    if (size > kMaxFileSize) {
        QUARN_LOG(error, "Data set too large for a data file.");
        return std::nullopt;
    }
    return size;
}

bool NefDataSet::encodeInto(uint8_t* buffer, int64_t size, const std::string& metadataText,
                            bool alternateMagic) const {
    ByteWriter out(buffer, size);
    // Fields go in the order encodedSize counted them, and the chain stops at the first write that
    // fails.
    bool ok = out.writeWord(alternateMagic ? kAlternateMagic : kMagic) && out.writeWord(kVersion) &&
              out.writeWord(kTagAoiCount) && out.writeWord(static_cast<uint32_t>(d->aois.size())) &&
              out.writeStringField(kTagReferenceImage, d->referenceImage) &&
              out.writeStringField(kTagDeformedImage, d->deformedImage);
    // This lone AOI start tag is the 4 bytes encodedSize added for an empty set. decodeFrom
    // consumes it and then reads zero AOIs.
    if (ok && d->aois.empty())
        ok = out.writeWord(kTagAoiStart);
    for (size_t i = 0; ok && i < d->aois.size(); ++i) {
        const int64_t block = d->aois[i]->encodedSize();
        // Each AOI encodes directly into the buffer at the writer's position. The space check
        // comes first, so no AOI is handed less room than its own block size; advance then moves
        // past the block.
        ok = block <= out.remaining() && d->aois[i]->encode(out.current(), block) && out.advance(block);
    }
    if (ok) {
        ok = out.writeWord(kTagMetadata);
        if (ok && metadataText.empty())
            ok = out.writeWord(kEmptyLength);
        else if (ok)
            ok = out.writeWord(static_cast<uint32_t>(metadataText.size())) &&
                 out.writeBytes(metadataText.data(), static_cast<int64_t>(metadataText.size()));
    }
    // Ending exactly at size confirms that the bytes written match what encodedSize predicted; any
    // other position counts as failure.
    return ok && out.position() == size;
}

std::unique_ptr<uint8_t[]> NefDataSet::encode(bool alternateMagic, int64_t& size) const {
    std::string text;
    const std::optional<int64_t> total = encodedSize(text);
    if (!total)
        return nullptr;
    // The nothrow allocation turns a lack of memory into a null return instead of an exception.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[static_cast<size_t>(*total)]);
    if (buffer)
        adviseLargeBuffer(buffer.get(), static_cast<size_t>(*total));
    if (!buffer || !encodeInto(buffer.get(), *total, text, alternateMagic))
        return nullptr;
    // size is set only on success and is left unchanged otherwise.
    size = *total;
    return buffer;
}

bool NefDataSet::decodeBytes(const std::string& bytes, bool strict) {
    return decode(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(bytes.size()), strict);
}

bool NefDataSet::decodeSource(ByteSource& source, bool strict) {
    ByteReader in(source);
    return decodeFrom(in, strict);
}

bool NefDataSet::decode(const uint8_t* bytes, int64_t count, bool strict) {
    if (bytes == nullptr && count > 0)
        return false;
    ByteReader in(bytes, count);
    return decodeFrom(in, strict);
}

bool NefDataSet::decodeFrom(ByteReader& in, bool strict) {
    uint32_t magic;
    if (!in.readWord(magic))
        return false;
    // Non-strict reading accepts both magic values, while strict reading accepts only
    // kAlternateMagic. Any other value is logged and rejected.
    if (magic != kAlternateMagic && (strict || magic != kMagic)) {
        QUARN_LOG(error, "Unknown file type. " + std::to_string(magic));
        return false;
    }
    uint32_t version;
    if (!in.readWord(version))
        return false;
    // A different version is only logged, and decoding continues with this layout.
    if (version != kVersion)
        QUARN_LOG(error, "Version mismatch, proceeding anyway...");

    int32_t aoiCount = 0;
    bool haveCount = false;
    std::string referenceImage, deformedImage;
    uint32_t tag = 0;
    bool haveTag = false;
    // Header fields may come in any order and may repeat; each known tag is consumed with its
    // value, and a later copy overwrites an earlier one. The first other tag ends the header and
    // stays unread in tag. If haveTag is false, the input ended.
    while ((haveTag = in.peekWord(tag))) {
        bool ok = true;
        if (tag == kTagAoiCount)
            ok = in.skip(4) && (haveCount = in.readCount(aoiCount));
        else if (tag == kTagReferenceImage)
            ok = in.skip(4) && in.readString(referenceImage);
        else if (tag == kTagDeformedImage)
            ok = in.skip(4) && in.readString(deformedImage);
        else
            break;
        // A known tag whose value cannot be read fails the whole decode.
        if (!ok)
            return false;
    }
    // A data set that says it has no AOIs may go straight on to its metadata
    // or end here. Without the count, the bytes are a cut-off file, not an
    // empty data set.
    const bool noAoiSection = haveCount && aoiCount == 0 && (!haveTag || tag == kTagMetadata);
    // Trace: a count of 0 followed by the metadata tag, or by the end, skips this block. A count
    // of 0 followed by kTagAoiStart, as encodeInto writes it, still consumes that tag and then
    // reads no AOIs.
    if (!noAoiSection) {
        if (!haveTag)
            return false;  // cut off after the header: quiet, like any cut-off header word
        if (tag != kTagAoiStart) {
            QUARN_LOG(error, "Not on data tag after reading header. Likely wrong data file version.");
            return false;
        }
        in.skip(4);
    }

    // Decode into a fresh data set so that a failure leaves this one as it was.
    NefDataSet fresh;
    // Exactly aoiCount blocks are read in order. Any unreadable block abandons fresh, so this set
    // keeps its previous content.
    for (int32_t i = 0; i < aoiCount; ++i) {
        auto aoi = std::make_unique<NefData>();
        if (!decodeAoi(*aoi, in)) {
            QUARN_LOG(error, "Could not read aoi.");
            return false;
        }
        fresh.d->aois.push_back(std::move(aoi));
    }
    fresh.d->referenceImage = std::move(referenceImage);
    fresh.d->deformedImage = std::move(deformedImage);

    uint32_t word;
    // Metadata is optional. Without its tag the set ends with empty metadata, and bytes after the
    // AOIs that are not this tag are ignored.
    if (in.peekWord(word) && word == kTagMetadata) {
        in.skip(4);
        std::string text;
        uint32_t length;
        // kEmptyLength, or a missing length word, leaves text empty, and metadataFromText turns
        // that into default metadata.
        if (in.readWord(length) && length != kEmptyLength) {
            // A length past the end takes what is there.
            text.resize(static_cast<size_t>(std::min<int64_t>(length, in.remaining())));
            // With a stated length of 100 and 40 bytes left, 40 are read and the data set is still
            // accepted.
            if (!in.readBlock(text.data(), static_cast<int64_t>(text.size())))
                return false;
        }
        fresh.d->metadata = metadataFromText(text);
    }
    // This set changes only here. Its old content leaves through fresh and is destroyed with it,
    // while the decoded content keeps fresh's new generation.
    swap(fresh);
    return true;
}

}  // namespace quarn
