// Coding of one AOI block of the binary data file and the canonical order
// of the variables of a decoded AOI.
#include <climits>
#include <string>
#include <vector>

#include "quarn/data/NefDataCoding.h"
#include "quarn/util/Logger.h"

namespace quarn {

using namespace datafile;

namespace {

// AoiStart plus four tag/value pairs (data type, variable count, rows, columns), each word 4
// bytes, which matches the start of encode.
constexpr int64_t kAoiHeaderSize = 36;      // nine words
// Start tag, type tag and code, the name and description heads, and the values tag and count.
// stringFieldSize is reduced by 8 below so these heads are not counted twice.
constexpr int64_t kVariableFixedSize = 36;  // start, type, two string heads, values head

uint32_t typeCode(int32_t type) {
    // Types outside the known range are written as Unknown, so a reader always gets a valid code.
    if (type < kFirstVariableType || type > kLastVariableType)
        type = Unknown;
    return kTypeCodeBase + static_cast<uint32_t>(type);
}

int32_t typeFromCode(uint32_t code) {
    // Codes outside the window decode to Unknown instead of failing the read.
    if (code < kTypeCodeBase || code > kTypeCodeBase + kLastVariableType)
        return Unknown;
    return static_cast<int32_t>(code - kTypeCodeBase);
}

uint32_t dataTypeCode(int32_t dataType) {
    // Data types outside 0..2 are written as 2, the grid type.
    return kDataTypeBase + static_cast<uint32_t>(dataType >= 0 && dataType <= 2 ? dataType : 2);
}

}  // namespace

int64_t NefData::encodedSize() const {
    int64_t size = kAoiHeaderSize;
    if (!name().empty())
        size += stringFieldSize(name());
    // An AOI without variables still ends its header with a variable start
    // tag, so that a reader finds where the header stops.
    if (variables().empty())
        size += 4;
    // Each value is a 4-byte float; this sum must equal the bytes encode writes, or the caller's
    // buffer is sized wrong.
    for (const NefDataVariable& v : variables())
        size += kVariableFixedSize + stringFieldSize(v.name) - 8 + stringFieldSize(v.description) - 8 +
                4 * static_cast<int64_t>(v.count());
    return size;
}

bool NefData::encode(uint8_t* buffer, int64_t capacity) const {
    ByteWriter out(buffer, capacity);
    const std::vector<NefDataVariable>& vars = variables();
    const int32_t points = matrixSize();
    // Checked before any byte is written, so a refusal leaves the buffer untouched.
    for (const NefDataVariable& v : vars) {
        // A reader accepts only arrays of one value per grid point.
        if (v.count() != points) {
            QUARN_LOG(error, "Variable size does not match the grid, cannot write \"" + v.name + "\".");
            return false;
        }
    }
    // Header words in the order counted by kAoiHeaderSize. The chain stops at the first write the
    // capacity cannot hold.
    bool ok = out.writeWord(kTagAoiStart) && out.writeWord(kTagDataType) &&
              out.writeWord(dataTypeCode(dataType())) && out.writeWord(kTagVariableCount) &&
              out.writeWord(static_cast<uint32_t>(vars.size())) && out.writeWord(kTagRows) &&
              out.writeWord(static_cast<uint32_t>(numRows())) && out.writeWord(kTagColumns) &&
              out.writeWord(static_cast<uint32_t>(numColumns()));
    if (ok && !name().empty())
        ok = out.writeStringField(kTagAoiName, name());
    // Mirrors the extra 4 bytes in encodedSize; decodeAoi's header loop ends on this tag.
    if (ok && vars.empty())
        ok = out.writeWord(kTagVariableStart);
    // Records are written in their current order; decodeAoi reorders them with sortVariables after
    // reading.
    for (size_t i = 0; ok && i < vars.size(); ++i) {
        const NefDataVariable& v = vars[i];
        ok = out.writeWord(kTagVariableStart) && out.writeWord(kTagVariableType) &&
             out.writeWord(typeCode(v.type)) && out.writeStringField(kTagVariableName, v.name) &&
             out.writeStringField(kTagVariableDescription, v.description) && out.writeWord(kTagValues) &&
             out.writeWord(static_cast<uint32_t>(v.count())) &&
             out.writeBytes(v.values(), 4 * static_cast<int64_t>(v.count()));
    }
    return ok;
}

int64_t NefData::decode(const uint8_t* bytes, int64_t count) {
    ByteReader in(bytes, count);
    // The returned position is the byte count consumed, so the caller can step to the next AOI
    // block.
    return decodeAoi(*this, in) ? in.position() : -1;
}

bool decodeAoi(NefData& aoi, ByteReader& in) {
    // Cleared first, so every early false leaves the AOI empty, as decode promises.
    aoi.clear();
    int32_t variableCount = 0, rows = 0, columns = 0, dataType = 2;
    std::string aoiName;

    // Header fields, in any order, up to the first variable start tag.
    for (;;) {
        uint32_t tag;
        if (!in.readWord(tag))
            return false;
        // The first variable start tag ends the header. Since encode writes one even with no
        // variables, the loop always has an end.
        if (tag == kTagVariableStart)
            break;
        bool ok = true;
        switch (tag) {
        case kTagAoiStart:
            break;
        // A repeated field is overwritten, so the last value in the header wins.
        case kTagVariableCount:
            ok = in.readCount(variableCount);
            break;
        case kTagRows:
            ok = in.readCount(rows);
            break;
        case kTagColumns:
            ok = in.readCount(columns);
            break;
        case kTagDataType: {
            uint32_t word;
            ok = in.readWord(word);
            // An out-of-range data type word is read but ignored, keeping the default 2.
            if (ok && word >= kDataTypeBase && word <= kDataTypeBase + 2)
                dataType = static_cast<int32_t>(word - kDataTypeBase);
            break;
        }
        case kTagAoiName:
            ok = in.readString(aoiName);
            break;
        // Any unknown header tag fails the decode, because its value's length is unknown.
        default:
            QUARN_LOG(error, "Not on variable start tag after aoi header. Likely wrong version.");
            return false;
        }
        if (!ok)
            return false;
    }

    // Rows and columns refused by setGridSize fail the decode, with the AOI still cleared.
    if (!aoi.setGridSize(rows, columns))
        return false;
    aoi.setDataType(dataType);
    aoi.setName(aoiName);
    const int32_t points = aoi.matrixSize();

    // Every variable block takes at least its values tag and count word, so
    // a count the remaining bytes cannot hold is refused before any record
    // is made; records are appended one by one as their blocks are read.
    if (static_cast<int64_t>(variableCount) * 8 > in.remaining()) {
        // For example, a count of 1000 needs at least 8000 bytes left; with fewer the read stops
        // before any record is allocated.
        aoi.clear();
        return false;
    }
    std::vector<NefDataVariable>& vars = aoi.variables();
    for (int32_t i = 0; i < variableCount; ++i) {
        NefDataVariable v;
        bool done = false;
        // A variable's fields may come in any order. Its block ends only at the values tag, which
        // must appear once per variable.
        while (!done) {
            uint32_t tag;
            bool ok = in.readWord(tag);
            if (ok) {
                switch (tag) {
                // Start tags are skipped. The first variable's start tag was already used by the
                // header loop, and later ones are read here.
                case kTagVariableStart:
                    break;
                case kTagVariableType: {
                    uint32_t code;
                    ok = in.readWord(code);
                    if (ok)
                        v.type = typeFromCode(code);
                    break;
                }
                case kTagVariableName:
                    ok = in.readString(v.name);
                    break;
                case kTagVariableDescription:
                    ok = in.readString(v.description);
                    break;
                case kTagValues: {
                    int32_t n;
                    // The value count must equal the grid's point count, and the bytes must be
                    // present before v.allocate runs, so a bad count cannot cause a large
                    // allocation.
                    ok = in.readCount(n) && n == points && 4 * static_cast<int64_t>(n) <= in.remaining();
                    if (ok) {
                        // Checked against the bytes present before allocating.
                        ok = in.readBlock(v.allocate(n), 4 * static_cast<int64_t>(n));
                        done = true;
                    }
                    break;
                }
                default:
                    ok = false;
                }
            }
            if (!ok) {
                aoi.clear();
                return false;
            }
        }
        // Appended only when complete; on any failure aoi.clear drops the records already added.
        vars.push_back(std::move(v));
    }
    // A decoded AOI always comes out in canonical order, whatever order the file had.
    aoi.sortVariables();
    return true;
}

void NefData::sortVariables() {
    static const std::vector<std::string> names2d = {"x_c", "y_c", "u_c", "v_c", "exx",
                                                     "eyy", "exy", "e1",  "e2",  "gamma"};
    static const std::vector<int32_t> types2d = {1, 3, 4, 18, 8, 9, 11, 16, 10, 17, 12, 13, 14, 15, 19, 6, 5, 0, 2, 7};
    static const std::vector<int32_t> types3d = {1, 3, 4, 18, 8, 9, 11, 16, 12, 13, 14, 15, 19, 6, 5, 0, 2, 7, 10, 17};
    // The 3-D order uses no names; the 2-D order first places the calibrated 2-D variables and
    // strains by name.
    if (currentDataType() == Type3d)
        shuffle({}, types3d);
    else
        shuffle(names2d, types2d);
}

// Placement runs in three passes. Each wanted name takes the first unplaced record with that name;
// each listed type then takes all its unplaced records in record order; anything left keeps its
// relative order at the end. The records are moved, so pointers from findRecord become stale.
void NefData::shuffle(const std::vector<std::string>& names, const std::vector<int32_t>& types) {
    std::vector<NefDataVariable>& vars = variables();
    const size_t n = vars.size();
    std::vector<bool> placed(n, false);
    std::vector<size_t> order;
    order.reserve(n);
    for (const std::string& wanted : names) {
        for (size_t i = 0; i < n; ++i) {
            if (!placed[i] && vars[i].name == wanted) {
                placed[i] = true;
                order.push_back(i);
                break;
            }
        }
    }
    for (int32_t type : types) {
        for (size_t i = 0; i < n; ++i) {
            if (placed[i] || vars[i].type != type)
                continue;
            // Uncertainties of global displacements go after everything else.
            if (type == GlobalDisplacement && vars[i].description.find("Sigma") != std::string::npos)
                continue;
            placed[i] = true;
            order.push_back(i);
        }
    }
    for (size_t i = 0; i < n; ++i)
        if (!placed[i])
            order.push_back(i);
    if (order.size() != n) {
        QUARN_LOG(error, "########## Shuffle index size mismatch, please fix.");
        return;
    }
    // Built in a new vector and swapped in, because moving records in place would overwrite
    // entries not yet read.
    std::vector<NefDataVariable> sorted;
    sorted.reserve(n);
    for (size_t i : order)
        sorted.push_back(std::move(vars[i]));
    vars = std::move(sorted);
}

}  // namespace quarn
