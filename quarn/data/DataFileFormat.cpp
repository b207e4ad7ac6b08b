#include "quarn/data/DataFileFormat.h"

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
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            break;
        if (cp > 0xFFFF) {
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
    return 8 + 2 * static_cast<int64_t>(utf8ToUtf16(text).size());
}

bool ByteReader::readString(std::string& text) {
    uint32_t length;
    if (!readWord(length))
        return false;
    if (length == kEmptyLength || length == 0) {
        text.clear();
        return true;
    }
    if ((length & 1u) != 0 || static_cast<int64_t>(length) > remaining())
        return false;
    const size_t units = length / 2;
    std::u16string wide(units, u'\0');
    const uint8_t* p = current();
    for (size_t k = 0; k < units; ++k)
        wide[k] = static_cast<char16_t>((uint16_t(p[2 * k]) << 8) | p[2 * k + 1]);
    pos_ += length;
    text = utf16ToUtf8(wide);
    return true;
}

bool ByteWriter::writeStringField(uint32_t tag, const std::string& text) {
    const std::u16string wide = utf8ToUtf16(text);
    const int64_t bytes = 2 * static_cast<int64_t>(wide.size());
    if (8 + bytes > remaining() || bytes >= static_cast<int64_t>(kEmptyLength))
        return false;
    writeWord(tag);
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
