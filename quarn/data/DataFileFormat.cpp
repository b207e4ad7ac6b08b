/*
 * Converts strings between UTF-8 and UTF-16; each direction stops at the first NUL or sequence it
 * cannot convert and keeps what came before. On these it builds the file's string fields: a byte
 * length followed by big-endian UTF-16 units. ByteReader serves small reads from a window refilled
 * from its source and copies large blocks straight through. ByteWriter writes into a caller-owned
 * buffer after checking the space.
 */
#include "quarn/data/DataFileFormat.h"

#include <algorithm>

namespace quarn::datafile {

std::u16string utf8ToUtf16(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const uint8_t lead = static_cast<uint8_t>(text[i]);
        if (lead == 0)
            break;
        uint32_t cp;
        int extra;
        if (lead < 0x80) {
            cp = lead;
            extra = 0;
        } else if ((lead & 0xE0) == 0xC0) {
            cp = lead & 0x1F;
            extra = 1;
        } else if ((lead & 0xF0) == 0xE0) {
            cp = lead & 0x0F;
            extra = 2;
        } else if ((lead & 0xF8) == 0xF0) {
            cp = lead & 0x07;
            extra = 3;
        } else {
            break;  // a byte that cannot start a sequence
        }
        if (i + 1 + static_cast<size_t>(extra) > n)
            break;  // sequence cut off by the end of the text
        ++i;
        // A byte that is not a continuation ends the sequence early: the bits
        // gathered so far form the code point and decoding resumes there.
        for (int k = 0; k < extra && (static_cast<uint8_t>(text[i]) & 0xC0) == 0x80; ++k, ++i)
            cp = (cp << 6) | (static_cast<uint8_t>(text[i]) & 0x3F);
        // Surrogate code points and values past U+10FFFF have no UTF-16 form, so decoding stops
        // before them.
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            break;
        if (cp > 0xFFFF) {
            // U+1F600 becomes 0xF600 here, then 0xD83D from its top 10 bits and 0xDE00 from its
            // low 10.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string utf16ToUtf8(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        uint32_t cp = text[i];
        // A low surrogate with no high one before it, or a high one without a low one after it,
        // ends the output there.
        if (cp == 0 || (cp >= 0xDC00 && cp <= 0xDFFF))
            break;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 >= n)
                break;
            const uint32_t low = text[i + 1];
            if (low < 0xDC00 || low > 0xDFFF)
                break;
            cp = 0x10000 + (cp - 0xD800) * 0x400 + (low - 0xDC00);
            ++i;
        }
        if (cp <= 0x7F) {
            out.push_back(static_cast<char>(cp));
        } else if (cp <= 0x7FF) {
            // U+00E9 gives 0xC3 (0xC0 | 3) then 0xA9 (0x80 | 0x29).
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp <= 0xFFFF) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

int64_t stringFieldSize(const std::string& text) {
    // Counts 8 bytes of tag and length word plus 2 per UTF-16 unit, as writeStringField writes
    // them: "é" takes 10 bytes and "" takes 8.
    return 8 + 2 * static_cast<int64_t>(utf8ToUtf16(text).size());
}

bool ByteReader::refill(int64_t n) {
    if (source_ == nullptr)
        return false;
    constexpr int64_t kWindow = 64 * 1024;
    // The window is at least 64 KiB so that many small reads share one source read, and it never
    // runs past the end. A larger request gets a window of exactly its size.
    const int64_t want = std::min(std::max(n, kWindow), remaining());
    if (want > bufferCapacity_) {
        buffer_.reset(new uint8_t[static_cast<size_t>(want)]);
        bufferCapacity_ = want;
    }
    window_ = buffer_.get();
    windowStart_ = pos_;
    // Emptied before the read so that a failed read leaves no stale bytes for ensure to accept.
    windowSize_ = 0;
    if (!source_->read(pos_, buffer_.get(), want)) {
        failed_ = true;
        return false;
    }
    windowSize_ = want;
    return true;
}

bool ByteReader::readBlock(void* dst, int64_t n) {
    if (n < 0 || n > remaining())
        return false;
    if (n == 0)
        return true;
    uint8_t* out = static_cast<uint8_t*>(dst);
    // What the window already holds, then the rest straight from the source.
    if (pos_ >= windowStart_ && pos_ < windowStart_ + windowSize_) {
        const int64_t have = std::min(n, windowStart_ + windowSize_ - pos_);
        std::memcpy(out, window_ + (pos_ - windowStart_), static_cast<size_t>(have));
        out += have;
        pos_ += have;
        n -= have;
    }
    if (n == 0)
        return true;
    if (source_ == nullptr || !source_->read(pos_, out, n)) {
        // Running out over memory is not a read error, so failed_ is set only when a source
        // exists.
        failed_ = source_ != nullptr;
        return false;
    }
    pos_ += n;
    return true;
}

bool ByteReader::readString(std::string& text) {
    uint32_t length;
    if (!readWord(length))
        return false;
    if (length == kEmptyLength || length == 0) {
        text.clear();
        return true;
    }
    // An odd length cannot hold whole 2-byte units. ensure then brings the whole string into the
    // window, growing the buffer past 64 KiB if needed.
    if ((length & 1u) != 0 || !ensure(static_cast<int64_t>(length)))
        return false;
    const size_t units = length / 2;
    std::u16string wide(units, u'\0');
    const uint8_t* p = window_ + (pos_ - windowStart_);
    for (size_t k = 0; k < units; ++k)
        wide[k] = static_cast<char16_t>((uint16_t(p[2 * k]) << 8) | p[2 * k + 1]);
    pos_ += length;
    text = utf16ToUtf8(wide);
    return true;
}

bool ByteWriter::writeStringField(uint32_t tag, const std::string& text) {
    const std::u16string wide = utf8ToUtf16(text);
    const int64_t bytes = 2 * static_cast<int64_t>(wide.size());
    // Space for tag, length word and units is checked before anything is written. A byte count of
    // 0xFFFFFFFF or more is refused because that value marks the empty string.
    if (8 + bytes > remaining() || bytes >= static_cast<int64_t>(kEmptyLength))
        return false;
    writeWord(tag);
    // An empty string is written with the marker rather than 0.
    writeWord(wide.empty() ? kEmptyLength : static_cast<uint32_t>(bytes));
    uint8_t* p = current();
    for (size_t k = 0; k < wide.size(); ++k) {
        p[2 * k] = static_cast<uint8_t>(wide[k] >> 8);
        p[2 * k + 1] = static_cast<uint8_t>(wide[k] & 0xFF);
    }
    pos_ += bytes;
    return true;
}

}  // namespace quarn::datafile
