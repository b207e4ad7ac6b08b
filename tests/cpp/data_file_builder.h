#pragma once
// A small writer of data-file bytes for the tests, independent of the
// library's encoder: big-endian words, UTF-16BE strings, little-endian floats.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "log_capture.h"

#include "quarn/util/Logger.h"

namespace testdata {

struct Bytes {
    std::vector<uint8_t> b;

    Bytes& word(uint32_t w) {
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(uint8_t(w >> s));
        return *this;
    }
    // ASCII or BMP text given as UTF-16 units.
    Bytes& str(uint32_t tag, const std::u16string& s) {
        word(tag);
        word(s.empty() ? 0xFFFFFFFFu : uint32_t(2 * s.size()));
        for (char16_t u : s) {
            b.push_back(uint8_t(u >> 8));
            b.push_back(uint8_t(u & 0xFF));
        }
        return *this;
    }
    Bytes& floats(const std::vector<float>& v) {
        for (float f : v) {
            uint32_t u;
            std::memcpy(&u, &f, 4);
            for (int s = 0; s < 32; s += 8)
                b.push_back(uint8_t(u >> s));
        }
        return *this;
    }
    Bytes& header(uint32_t aoiCount, const std::u16string& ref = u"ref.tif", const std::u16string& def = u"def.tif") {
        word(0xA2515458).word(0x312E3030).word(0xA0000002).word(aoiCount);
        str(0xA0000003, ref).str(0xA0000004, def);
        return *this;
    }
    Bytes& aoi(uint32_t vars, uint32_t rows, uint32_t cols, uint32_t dataTypeCode = 0xA0110002) {
        word(0xA0000101).word(0xA0000110).word(dataTypeCode).word(0xA0000103).word(vars);
        word(0xA0000104).word(rows).word(0xA0000105).word(cols);
        return *this;
    }
    Bytes& var(uint32_t type, const std::u16string& name, const std::u16string& desc, const std::vector<float>& v) {
        word(0xA0000201).word(0xA0000202).word(0xA0201001 + type);
        str(0xA0000203, name).str(0xA0000204, desc);
        word(0xA0201001).word(uint32_t(v.size()));
        return floats(v);
    }
    Bytes& metadata(const std::string& json) {
        word(0xA0000005).word(uint32_t(json.size()));
        b.insert(b.end(), json.begin(), json.end());
        return *this;
    }
};

// Runs fn with standard error captured at error severity and returns what
// was logged, one copy per message: the logger writes every record once per
// appender, and each set-up call in the test process adds an appender.
template <typename Fn>
std::string captureLog(Fn fn, int severity = 2) {
    quarn_test::useLogThreshold(2);
    const int previous = quarn::logMaxSeverity();
    quarn::setLogMaxSeverity(severity);
    testing::internal::CaptureStderr();
    QUARN_LOG(quarn::fatal, "#probe");
    fn();
    const std::string captured = testing::internal::GetCapturedStderr();
    quarn::setLogMaxSeverity(previous);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = captured.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(captured.substr(start, end - start));
    size_t copies = 0;
    while (copies < lines.size() && lines[copies] == "#probe")
        ++copies;
    std::string out;
    for (size_t i = copies; copies > 0 && i < lines.size(); i += copies)
        out += lines[i] + "\n";
    return out;
}

}  // namespace testdata
