#pragma once
// Byte-level pieces of the binary data file: tags, big-endian words,
// UTF-16BE strings and the bounds-checked cursors that read and write them.
// Integers are big-endian 32-bit words; value arrays are little-endian
// 32-bit floats copied as blocks.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace quarn::datafile {

constexpr uint32_t kMagic = 0xA2515458;           // A2 "QTX"
constexpr uint32_t kAlternateMagic = 0xC3275B51;
constexpr uint32_t kVersion = 0x312E3030;          // "1.00"

constexpr uint32_t kTagAoiCount = 0xA0000002;
constexpr uint32_t kTagReferenceImage = 0xA0000003;
constexpr uint32_t kTagDeformedImage = 0xA0000004;
constexpr uint32_t kTagMetadata = 0xA0000005;

constexpr uint32_t kTagAoiStart = 0xA0000101;
constexpr uint32_t kTagVariableCount = 0xA0000103;
constexpr uint32_t kTagRows = 0xA0000104;
constexpr uint32_t kTagColumns = 0xA0000105;
constexpr uint32_t kTagDataType = 0xA0000110;
constexpr uint32_t kTagAoiName = 0xA0000111;
constexpr uint32_t kDataTypeBase = 0xA0110000;

constexpr uint32_t kTagVariableStart = 0xA0000201;
constexpr uint32_t kTagVariableType = 0xA0000202;
constexpr uint32_t kTagVariableName = 0xA0000203;
constexpr uint32_t kTagVariableDescription = 0xA0000204;
constexpr uint32_t kTagValues = 0xA0201001;       // also the base of type codes
constexpr uint32_t kTypeCodeBase = 0xA0201001;

constexpr uint32_t kEmptyLength = 0xFFFFFFFF;
// Positions and sizes must stay within the 32-bit signed range.
constexpr int64_t kMaxFileSize = INT32_MAX;

// UTF-8 <-> UTF-16 as the data file needs them (see DataFileFormat.cpp).
std::u16string utf8ToUtf16(const std::string& text);
std::string utf16ToUtf8(const std::u16string& text);

// Bytes a string field takes: tag, length word and the UTF-16 units.
int64_t stringFieldSize(const std::string& text);

// Where a reader takes its bytes from when they are not all in memory: a
// source of a fixed size that copies any range on request.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual int64_t size() const = 0;
    // Copies n bytes from offset into dst; false on a read error.
    virtual bool read(int64_t offset, void* dst, int64_t n) = 0;
};

// Bounds-checked cursor over bytes in memory or over a ByteSource. Over a
// source it keeps a small window of the bytes ahead for tags and strings,
// and copies value blocks straight from the source into their destination.
class ByteReader {
public:
    ByteReader(const uint8_t* data, int64_t size)
        : window_(data), windowSize_(size < 0 ? 0 : size), size_(windowSize_) {}
    explicit ByteReader(ByteSource& source) : source_(&source), size_(source.size() < 0 ? 0 : source.size()) {}

    int64_t position() const { return pos_; }
    int64_t remaining() const { return size_ - pos_; }
    // False when a read of the source failed (as opposed to running out).
    bool failed() const { return failed_; }

    bool readWord(uint32_t& word) {
        if (!ensure(4))
            return false;
        const uint8_t* p = window_ + (pos_ - windowStart_);
        word = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
        pos_ += 4;
        return true;
    }
    bool peekWord(uint32_t& word) {
        if (!readWord(word))
            return false;
        pos_ -= 4;
        return true;
    }
    // A word that must fit a 32-bit signed integer.
    bool readCount(int32_t& value) {
        uint32_t word;
        if (!readWord(word) || word > static_cast<uint32_t>(INT32_MAX))
            return false;
        value = static_cast<int32_t>(word);
        return true;
    }
    bool skip(int64_t n) {
        if (n < 0 || n > remaining())
            return false;
        pos_ += n;
        return true;
    }
    // Copies the next n bytes into dst as one block.
    bool readBlock(void* dst, int64_t n);
    // Length word then UTF-16BE units; 0 and 0xFFFFFFFF give "".
    bool readString(std::string& text);

private:
    // Makes the next n bytes available in the window.
    bool ensure(int64_t n) {
        if (n > remaining())
            return false;
        if (pos_ >= windowStart_ && pos_ + n <= windowStart_ + windowSize_)
            return true;
        return refill(n);
    }
    bool refill(int64_t n);

    ByteSource* source_ = nullptr;
    const uint8_t* window_ = nullptr;
    int64_t windowStart_ = 0;
    int64_t windowSize_ = 0;
    std::unique_ptr<uint8_t[]> buffer_;
    int64_t bufferCapacity_ = 0;
    int64_t size_ = 0;
    int64_t pos_ = 0;
    bool failed_ = false;
};

class ByteWriter {
public:
    ByteWriter(uint8_t* data, int64_t capacity) : data_(data), capacity_(capacity < 0 ? 0 : capacity) {}

    int64_t position() const { return pos_; }
    int64_t remaining() const { return capacity_ - pos_; }
    uint8_t* current() { return data_ + pos_; }

    bool writeWord(uint32_t word) {
        if (remaining() < 4)
            return false;
        uint8_t* p = data_ + pos_;
        p[0] = uint8_t(word >> 24);
        p[1] = uint8_t(word >> 16);
        p[2] = uint8_t(word >> 8);
        p[3] = uint8_t(word);
        pos_ += 4;
        return true;
    }
    bool writeBytes(const void* src, int64_t n) {
        if (n < 0 || n > remaining())
            return false;
        if (n > 0)
            std::memcpy(data_ + pos_, src, static_cast<size_t>(n));
        pos_ += n;
        return true;
    }
    // Moves past n bytes filled in place through current().
    bool advance(int64_t n) {
        if (n < 0 || n > remaining())
            return false;
        pos_ += n;
        return true;
    }
    // Tag, length word (0xFFFFFFFF for "") and UTF-16BE units.
    bool writeStringField(uint32_t tag, const std::string& text);

private:
    uint8_t* data_;
    int64_t capacity_;
    int64_t pos_ = 0;
};

// The value arrays are stored little-endian; on a big-endian host the copy
// would need a byte swap, which this build does not support.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "data files hold little-endian floats");

}  // namespace quarn::datafile
