/*
 * Tests the string helpers: replacing a file extension, including turning a colon spec such as
 * "f.h5:out:3" into an output name; splitting on a separator; parsing a file spec; and parsing an
 * int that can fail. Each failing input yields an empty optional or false and writes a warning to
 * stderr. The warning is compared only when the threshold is raised to 3, and is then lowered back
 * to 2.
 */
#include <gtest/gtest.h>
#include "log_capture.h"

#include "quarn/util/Logger.h"
#include "quarn/util/StringUtils.h"

namespace {

// One input file, the new extension with or without its dot, and the exact result.
struct ExtensionCase {
    const char* file;
    const char* ext;
    const char* expected;
};

class ChangeFileExtension : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(ChangeFileExtension, FollowsTheRule) {
    const ExtensionCase& c = GetParam();
    const auto result = quarn::changeFileExtension(c.file, c.ext);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, c.expected);
}

// Only the last dot of the last path part is replaced, so "a.b.c" gives "a.b.x" and ".hidden" just
// gains the extension. A spec of file, "out" and number loses ".h5" and a trailing "_out", then
// gains "-", the number and "_0": "_out.h5:out:2" gives "-2_0.out".
INSTANTIATE_TEST_SUITE_P(
    Examples, ChangeFileExtension,
    ::testing::Values(
        ExtensionCase{"C:/data/run-0001_0.out", ".csv", "C:/data/run-0001_0.csv"},
        ExtensionCase{"C:/data/run-0001_0.out", "csv", "C:/data/run-0001_0.csv"},
        ExtensionCase{"D:/runs/test_out.h5:out:0007", ".out", "D:/runs/test-0007_0.out"},
        ExtensionCase{"D:/runs/test.h5:out:0007", ".out", "D:/runs/test-0007_0.out"},
        ExtensionCase{"f.h5:out:3", ".out", "f-3_0.out"},
        ExtensionCase{"a:b:c", ".x", "a-c_0.x"},
        ExtensionCase{"runs/test-0007_0.out", "csv", "runs/test-0007_0.csv"},
        ExtensionCase{"noext", ".out", "noext.out"},
        ExtensionCase{"dir.d/.hidden", ".out", "dir.d/.hidden.out"},
        ExtensionCase{"a.b.c", "x", "a.b.x"},
        ExtensionCase{"/f.h5:out:1", ".out", "/f-1_0.out"},
        ExtensionCase{"_out.h5:out:2", ".out", "-2_0.out"}),
    [](const ::testing::TestParamInfo<ExtensionCase>& info) { return "case" + std::to_string(info.index); });

// The threshold is restored before the assertion, so a failing check does not leave it at 3.
TEST(ChangeFileExtension, EmptyInputsGiveNothingAndWarn) {
    quarn_test::useLogThreshold(3);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(quarn::changeFileExtension("", ".out").has_value());
    EXPECT_FALSE(quarn::changeFileExtension("a.out", "").has_value());
    const std::string log = testing::internal::GetCapturedStderr();
    quarn::setLogMaxSeverity(2);
    EXPECT_EQ(log, "File and extension should not be empty\nFile and extension should not be empty\n");
}

// A separator longer than one character is matched whole, and an empty input gives one empty
// piece.
TEST(SplitString, KeepsEmptyPieces) {
    EXPECT_EQ(quarn::splitString("a::b", ":"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(quarn::splitString("", ":"), (std::vector<std::string>{""}));
    EXPECT_EQ(quarn::splitString("x:out:y", ":out:"), (std::vector<std::string>{"x", "y"}));
}

// Only three or four colon pieces are accepted. Four pieces mean a drive letter, rejoined into the
// first output. On false, all three outputs keep their old text.
TEST(SplitFileSpec, ThreeOrFourPieces) {
    std::string a = "keep", b = "keep", c = "keep";
    EXPECT_FALSE(quarn::splitFileSpec("f.out", a, b, c));
    EXPECT_EQ(a + b + c, "keepkeepkeep");
    EXPECT_FALSE(quarn::splitFileSpec("a:b:c:d:e", a, b, c));
    ASSERT_TRUE(quarn::splitFileSpec("C:\\d\\f.h5:out:5", a, b, c));
    EXPECT_EQ(a, "C:\\d\\f.h5");
    EXPECT_EQ(b, "out");
    EXPECT_EQ(c, "5");
    ASSERT_TRUE(quarn::splitFileSpec("f.h5:out:5", a, b, c));
    EXPECT_EQ(a, "f.h5");
}

struct StoiCase {
    const char* text;
    std::optional<int32_t> value;
    // Empty when parsing succeeds.
    const char* log;  // written at warning severity
};

// Leading spaces and a sign are accepted, and trailing non-digits are ignored ("12abc" gives 12).
// Anything outside int32, even by one, is refused.
TEST(StoiMaybe, ParsesOrLogsTheReason) {
    const StoiCase cases[] = {
        {"12", 12, ""},
        {"  -7", -7, ""},
        {"12abc", 12, ""},
        {"+5", 5, ""},
        {"2147483647", 2147483647, ""},
        {"-2147483648", INT32_MIN, ""},
        {"abc", std::nullopt, "invalid stoi argument\n"},
        {"", std::nullopt, "invalid stoi argument\n"},
        {"99999999999", std::nullopt, "stoi argument out of range\n"},
        {"2147483648", std::nullopt, "stoi argument out of range\n"},
        {"-99999999999999999999999", std::nullopt, "stoi argument out of range\n"},
    };
    quarn_test::useLogThreshold(3);
    for (const StoiCase& c : cases) {
        testing::internal::CaptureStderr();
        const auto v = quarn::stoi_maybe(c.text);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    quarn::setLogMaxSeverity(2);
}

// At threshold 2 the same failure still returns empty but writes nothing.
TEST(StoiMaybe, WarningHiddenAtThresholdTwo) {
    quarn_test::useLogThreshold(2);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(quarn::stoi_maybe("abc").has_value());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
