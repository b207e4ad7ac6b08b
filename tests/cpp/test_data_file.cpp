/*
 * Tests of the binary data-set format: decoding byte streams put together by hand, the variable
 * order that decoding produces, byte-exact re-encoding, and the rejection of malformed input. The
 * Bytes builder appends header, AOI, variable, string and metadata blocks or raw words. The small
 * helpers below wrap decode and encode so that each test reads as a round trip. Failure tests
 * compare the log text captured during decoding, and they check that a failed decode leaves the
 * data set's encoding and generation unchanged. Tests that provoke many errors lower the log
 * severity to 0 and set it back to 2 afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "data_file_builder.h"
#include "quarn/data/NefDataSet.h"
#include "quarn/util/Logger.h"

namespace {

using quarn::NefDataSet;
using testdata::Bytes;

// Returns an empty vector when encoding fails, so a failed encode and an empty result compare
// equal in the tests.
std::vector<uint8_t> encodeAll(const NefDataSet& ds) {
    int64_t size = 0;
    auto buf = ds.encode(false, size);
    if (!buf)
        return {};
    // The encoder reports the byte count through size, and only that many bytes of the returned
    // buffer are copied.
    return std::vector<uint8_t>(buf.get(), buf.get() + size);
}

bool decode(NefDataSet& ds, const Bytes& bytes) { return ds.decode(bytes.b.data(), int64_t(bytes.b.size()), false); }

// Runs a decode with the given strictness and returns everything it logged, passing the decode
// result out through ok.
std::string captureDecode(NefDataSet& ds, const std::vector<uint8_t>& bytes, bool& ok, bool strict = false) {
    return testdata::captureLog([&] { ok = ds.decode(bytes.data(), int64_t(bytes.size()), strict); });
}

std::vector<std::string> names(const quarn::NefData& aoi) {
    std::vector<std::string> out;
    for (const auto& v : aoi.variables())
        out.push_back(v.name);
    return out;
}

// One AOI with ten variables on a 1 x 2 grid, written deliberately out of canonical order. The
// variable written at index k holds the values {k, k + 0.5}, so sigma (written first) holds {0,
// 0.5} and x_c (written sixth) holds {5, 5.5}.
Bytes twoDimensionalFile() {
    Bytes f;
    f.header(1).aoi(10, 1, 2);
    const std::pair<int, const char*> vars[] = {{5, "sigma"}, {0, "x"},   {0, "y"},   {2, "u"},   {2, "v"},
                                                {1, "x_c"},   {1, "y_c"}, {3, "u_c"}, {3, "v_c"}, {4, "exx"}};
    float k = 0;
    for (const auto& [type, name] : vars) {
        std::u16string n(name, name + std::strlen(name));
        f.var(type, n, u"desc " + n, {k, k + 0.5f});
        k += 1;
    }
    return f;
}

TEST(DataFile, DecodesHandBuiltFileInCanonicalOrder) {
    NefDataSet ds;
    Bytes f = twoDimensionalFile();
    // The metadata block holds the JSON text null, so decoding must accept it and carry no AOI or
    // user settings.
    f.metadata("null");
    ASSERT_TRUE(decode(ds, f));
    ASSERT_EQ(ds.numData(), 1);
    EXPECT_EQ(ds.referenceImage(), "ref.tif");
    EXPECT_EQ(ds.deformedImage(), "def.tif");
    const quarn::NefData& aoi = *ds.data(0);
    // Decoding reorders the variables: calibrated coordinates, displacements and strain come
    // first, then sigma, then the pixel-space x, y, u, v.
    EXPECT_EQ(names(aoi), (std::vector<std::string>{"x_c", "y_c", "u_c", "v_c", "exx", "sigma", "x", "y", "u", "v"}));
    EXPECT_EQ(aoi.variableDescription(0), "desc x_c");
    EXPECT_EQ(aoi.variableType(4), quarn::Strain);
    EXPECT_EQ(aoi.variableData(5)[1], 0.5f);  // sigma was written first
    EXPECT_EQ(aoi.variableData(0)[0], 5.0f);
    // Indices past the end and negative indices both give a null pointer rather than failing.
    EXPECT_EQ(ds.data(1), nullptr);
    EXPECT_EQ(ds.data(-1), nullptr);
}

TEST(DataFile, SigmaDisplacementsGoLast) {
    Bytes f;
    f.header(1).aoi(3, 1, 1);
    // The type-3 variable named su is written first, yet it is placed after sigma, while u_c of
    // the same type stays in front.
    f.var(3, u"su", u"Sigma U", {1}).var(5, u"sigma", u"", {0}).var(3, u"u_c", u"U", {2});
    NefDataSet ds;
    ASSERT_TRUE(decode(ds, f));
    EXPECT_EQ(names(*ds.data(0)), (std::vector<std::string>{"u_c", "sigma", "su"}));
}

TEST(DataFile, ThreeDimensionalOrderPutsPixelVelocityLast) {
    Bytes f;
    f.header(1).aoi(8, 1, 1);
    f.var(10, u"pv", u"", {0}).var(1, u"X", u"", {0}).var(1, u"Y", u"", {0}).var(1, u"Z", u"", {0});
    f.var(3, u"U", u"", {0}).var(3, u"V", u"", {0}).var(3, u"W", u"", {0}).var(5, u"sigma", u"", {0});
    NefDataSet ds;
    ASSERT_TRUE(decode(ds, f));
    // The type-10 variable pv is written first but ends up last, and the set of X, Y, Z variables
    // makes the data set three-dimensional.
    EXPECT_EQ(names(*ds.data(0)), (std::vector<std::string>{"X", "Y", "Z", "U", "V", "W", "sigma", "pv"}));
    EXPECT_EQ(ds.currentDataType(), quarn::Type3d);
}

TEST(DataFile, RoundTripIsByteExact) {
    NefDataSet ds;
    Bytes f = twoDimensionalFile();
    // The user_data string is base64 text, and after decoding it comes back as the three raw bytes
    // 0, 1 and 2.
    f.metadata(R"({"aois":{"0":{"step_size":7}},"user_data":"AAEC"})");
    ASSERT_TRUE(decode(ds, f));
    const auto first = encodeAll(ds);
    NefDataSet again;
    // The second decode starts from the encoder's own output, so the comparison on the next line
    // checks that encoding is stable, not that it matches the hand-built input.
    ASSERT_TRUE(again.decode(first.data(), int64_t(first.size()), false));
    EXPECT_EQ(encodeAll(again), first);
    EXPECT_EQ(again.metadata().userData, std::string("\x00\x01\x02", 3));
}

TEST(DataFile, EncoderLayoutMatchesHandBuiltBytes) {
    // A file whose variables are already in canonical order and whose
    // header and blocks use the writer's field order re-encodes to itself.
    Bytes f;
    // The fourth argument is the AOI's tag word, and its low bits carry the data type, which is
    // read back as 1.
    f.header(1).aoi(2, 1, 2, 0xA0110001);
    // The AOI name is written as UTF-16 and must come back as the UTF-8 bytes of the same two
    // characters.
    f.str(0xA0000111, u"\u00e4\u00df");
    f.var(1, u"x_c", u"", {1.5f, -2}).var(5, u"sigma", u"corr", {0, 0.25f});
    f.metadata("null");
    NefDataSet ds;
    ASSERT_TRUE(decode(ds, f));
    EXPECT_EQ(ds.data(0)->name(), "\xc3\xa4\xc3\x9f");
    EXPECT_EQ(ds.data(0)->dataType(), 1);
    // Byte equality holds only because these variables are already in canonical order and the
    // builder uses the writer's field order.
    EXPECT_EQ(encodeAll(ds), f.b);
    EXPECT_EQ(ds.data(0)->encodedSize(), 160);
}

TEST(DataFile, TypeCodesRoundTripIncludingAccelerations) {
    NefDataSet ds;
    Bytes f;
    // Twenty-two variables are declared: the type codes 0 through 19, then 25 and 0x1000, which
    // lie outside the known range.
    f.header(1).aoi(22, 1, 1);
    for (uint32_t t = 0; t < 20; ++t)
        f.var(t, u"v" + std::u16string(1, char16_t(u'a' + t)), u"", {float(t)});
    f.var(25, u"odd", u"", {0}).var(0x1000, u"far", u"", {0});
    ASSERT_TRUE(decode(ds, f));
    std::vector<int> seen(21, 0);
    for (const auto& v : ds.data(0)->variables()) {
        if (v.name == "odd" || v.name == "far")
            EXPECT_EQ(v.type, quarn::Unknown);
        else
            EXPECT_EQ(v.type, int(v.values()[0])) << v.name;
    }
    quarn::NefData& aoi = *ds.data(0);
    aoi.addVariable(42, "bad", "");  // outside 0..19: written as Unknown
    NefDataSet back;
    const auto bytes = encodeAll(ds);
    ASSERT_TRUE(back.decode(bytes.data(), int64_t(bytes.size()), false));
    const quarn::NefData& b = *back.data(0);
    // The name vq is 'a' + 16, so after re-encoding and decoding its type code must still be 16,
    // and likewise vr must be 17.
    EXPECT_EQ(b.variableType(b.variableIndex("vq")), 16);
    EXPECT_EQ(b.variableType(b.variableIndex("vr")), 17);
    EXPECT_EQ(b.variableType(b.variableIndex("bad")), quarn::Unknown);
}

TEST(DataFile, DataTypeCodeIsWrittenAsTheAoisOwn) {
    for (int32_t dt : {0, 1, 2}) {
        NefDataSet ds;
        Bytes f;
        // The data type codes 0, 1 and 2 are added to the base tag word, and each must survive an
        // encode followed by a decode.
        f.header(1).aoi(1, 1, 1, 0xA0110000 + dt).var(0, u"x", u"", {1});
        ASSERT_TRUE(decode(ds, f));
        const auto bytes = encodeAll(ds);
        NefDataSet back;
        ASSERT_TRUE(back.decode(bytes.data(), int64_t(bytes.size()), false));
        EXPECT_EQ(back.data(0)->dataType(), dt);
    }
}

TEST(DataFile, EmptyShapesRoundTrip) {
    NefDataSet empty;
    // A data set with no AOIs still writes its metadata, so the user data survives the round trip.
    empty.metadata().userData = "keep";
    auto bytes = encodeAll(empty);
    NefDataSet back;
    ASSERT_TRUE(back.decode(bytes.data(), int64_t(bytes.size()), false));
    EXPECT_EQ(back.numData(), 0);
    EXPECT_EQ(back.metadata().userData, "keep");

    NefDataSet shapes;
    auto noVariables = std::make_unique<quarn::NefData>();
    noVariables->setGridSize(3, 4);
    shapes.addData(std::move(noVariables));
    auto zeroRows = std::make_unique<quarn::NefData>();
    // A grid with zero rows carries zero values per variable, yet its column count and its two
    // variables must survive.
    zeroRows->setGridSize(0, 5);
    zeroRows->addVariable(5, "sigma", "");  // already in canonical order
    zeroRows->addVariable(0, "x", "X");
    shapes.addData(std::move(zeroRows));
    // The step size is stored for AOI index 1 only, and it is read back under that same index.
    shapes.metadata().aois[1].stepSize = 3;
    bytes = encodeAll(shapes);
    ASSERT_TRUE(back.decode(bytes.data(), int64_t(bytes.size()), false));
    ASSERT_EQ(back.numData(), 2);
    EXPECT_EQ(back.data(0)->numVariables(), 0);
    EXPECT_EQ(back.data(0)->numRows(), 3);
    EXPECT_EQ(back.data(1)->numColumns(), 5);
    EXPECT_EQ(back.data(1)->numVariables(), 2);
    EXPECT_EQ(back.metadata().aois.at(1).stepSize, 3);
    // Re-encoding the decoded shapes must reproduce the same bytes, so these empty forms are
    // stable through repeated round trips.
    EXPECT_EQ(encodeAll(back), bytes);
}

TEST(DataFile, EmptyStringsOddLengthsAndMetadataBlockForms) {
    // A length word 0 reads as an empty text just as 0xFFFFFFFF does.
    Bytes zeroLength;
    // The raw words spell out a variable block by hand. Its name is written normally, and its
    // description length word is 0.
    zeroLength.header(1).aoi(1, 1, 1).word(0xA0000201).word(0xA0000202).word(0xA0201001);
    zeroLength.str(0xA0000203, u"x").word(0xA0000204).word(0);
    zeroLength.word(0xA0201001).word(1).floats({2.5f});
    NefDataSet ds;
    ASSERT_TRUE(decode(ds, zeroLength));
    EXPECT_EQ(ds.data(0)->variableName(0), "x");
    EXPECT_EQ(ds.data(0)->variableDescription(0), "");

    // An odd byte length is not UTF-16 text.
    Bytes odd;
    // The length word 3 is followed by one word of character data. An odd byte count cannot be
    // UTF-16, so the decode fails.
    odd.header(1).aoi(1, 1, 1).word(0xA0000201).word(0xA0000203).word(3).word(0x00780079);
    EXPECT_FALSE(decode(ds, odd));

    // The metadata block: absent, empty (0xFFFFFFFF), and a length past the end.
    Bytes base;
    base.header(1).aoi(1, 1, 1).var(0, u"x", u"", {1});
    Bytes none = base, empty = base, longer = base;
    empty.word(0xA0000005).word(0xFFFFFFFF);
    // The length word 1000 runs past the end of the buffer, but the JSON text that follows is
    // still read as the metadata.
    longer.word(0xA0000005).word(1000);
    const std::string text = R"({"user_data":"AAEC"})";
    longer.b.insert(longer.b.end(), text.begin(), text.end());
    for (const Bytes* f : {&none, &empty}) {
        // The user data is set to old before each decode, so the check below shows that decoding
        // replaces the metadata even when the block is absent or empty.
        ds.metadata().userData = "old";
        ASSERT_TRUE(decode(ds, *f));
        EXPECT_EQ(ds.metadata().userData, "");
    }
    ASSERT_TRUE(decode(ds, longer));
    EXPECT_EQ(ds.metadata().userData, std::string("\x00\x01\x02", 3));
}

TEST(DataFile, MagicVersionAndHeaderOrder) {
    Bytes good;
    good.header(1).aoi(1, 1, 1).var(0, u"x", u"", {1});
    std::vector<uint8_t> alt = good.b;
    // Only the first four bytes, the magic word, are replaced. In strict mode this alternative
    // value is accepted silently.
    alt[0] = 0xC3, alt[1] = 0x27, alt[2] = 0x5B, alt[3] = 0x51;
    NefDataSet ds;
    bool ok = false;
    EXPECT_EQ(captureDecode(ds, alt, ok, true), "");
    EXPECT_TRUE(ok);
    // In strict mode, the magic word the builder writes by default is rejected and reported as an
    // unknown file type with its numeric value.
    EXPECT_EQ(captureDecode(ds, good.b, ok, true), "Unknown file type. 2723239000\n");
    EXPECT_FALSE(ok);
    std::vector<uint8_t> unknown = good.b;
    unknown[0] = 0, unknown[1] = 0, unknown[2] = 4, unknown[3] = 0xD2;
    EXPECT_EQ(captureDecode(ds, unknown, ok), "Unknown file type. 1234\n");
    std::vector<uint8_t> version = good.b;
    // Changing a version byte only produces a warning, and the decode still succeeds.
    version[7] = '1';
    EXPECT_EQ(captureDecode(ds, version, ok), "Version mismatch, proceeding anyway...\n");
    EXPECT_TRUE(ok);

    Bytes reordered;
    // The deformed image name appears before the reference image name here. Header fields are
    // matched by their tags, so the two names still land in the right places.
    reordered.word(0xA2515458).word(0x312E3030).str(0xA0000004, u"d").word(0xA0000002).word(1).str(0xA0000003, u"r");
    reordered.aoi(1, 1, 1).var(0, u"x", u"", {1});
    ASSERT_TRUE(decode(ds, reordered));
    EXPECT_EQ(ds.referenceImage(), "r");
    EXPECT_EQ(ds.deformedImage(), "d");
}

TEST(DataFile, FailuresLogAndLeaveTheDataSetAsItWas) {
    Bytes f = twoDimensionalFile();
    NefDataSet ds;
    ASSERT_TRUE(decode(ds, f));
    const auto before = encodeAll(ds);
    // Every failed case below must leave both the generation counter and the encoded bytes as they
    // were after this successful decode.
    const uint64_t generation = ds.generation();
    struct Case {
        std::vector<uint8_t> bytes;
        std::string log;
    };
    Bytes wrongCount;  // value count differs from rows x columns
    wrongCount.header(1).aoi(1, 2, 2).var(0, u"x", u"", {1, 2, 3});
    Bytes badHeaderTag;
    badHeaderTag.header(1).word(0xA0000101).word(0xA0000999);
    Bytes noDataTag;
    noDataTag.header(1).word(0xA0000999);
    Bytes hugeGrid;  // rows x columns beyond 32 bits
    // 0x10000 rows by 0x10000 columns is 2^32 values, which does not fit in 32 bits.
    hugeGrid.header(1).aoi(1, 0x10000, 0x10000).var(0, u"x", u"", {});
    Bytes hugeCount;  // more variables than bytes could hold
    hugeCount.header(1).aoi(0x7FFFFFFF, 1, 1).var(0, u"x", u"", {1});
    Bytes negative;  // a count above the signed range
    // 0x80000001 read as a signed 32-bit count would be negative.
    negative.header(1).aoi(1, 0x80000001, 1);
    Bytes hugeString;
    // This string length word promises about 2 GB of text that the buffer does not hold.
    hugeString.header(1).aoi(1, 1, 1).word(0xA0000201).word(0xA0000203).word(0x7FFFFFFE);
    Bytes headerOnly;  // the header's last field, then the end: no tag to read
    headerOnly.header(1);
    Bytes partialTag;
    partialTag.header(1).b.insert(partialTag.b.end(), {0xA0, 0x00, 0x01});
    Bytes magicAndVersion;  // cut off before the header: not an empty data set
    magicAndVersion.word(0xA2515458).word(0x312E3030);
    Bytes cutName;  // reference image name shorter than its length word says
    cutName.word(0xA2515458).word(0x312E3030).word(0xA0000002).word(1).word(0xA0000003).word(8).word(0x00410042);
    const Case cases[] = {
        {wrongCount.b, "Could not read aoi.\n"},
        {badHeaderTag.b, "Not on variable start tag after aoi header. Likely wrong version.\nCould not read aoi.\n"},
        {noDataTag.b, "Not on data tag after reading header. Likely wrong data file version.\n"},
        {hugeGrid.b, "Could not read aoi.\n"},
        {hugeCount.b, "Could not read aoi.\n"},
        {negative.b, "Could not read aoi.\n"},
        {hugeString.b, "Could not read aoi.\n"},
        {headerOnly.b, ""},
        {partialTag.b, ""},
        {cutName.b, ""},
        {magicAndVersion.b, ""},
        {{0xA2, 0x51, 0x54}, ""},
        {{}, ""},
    };
    // Truncated inputs fail without logging anything, while structural errors log the messages
    // listed above.
    for (const Case& c : cases) {
        bool ok = true;
        EXPECT_EQ(captureDecode(ds, c.bytes, ok), c.log);
        EXPECT_FALSE(ok);
        EXPECT_EQ(ds.generation(), generation);
        EXPECT_EQ(encodeAll(ds), before);
    }
}

TEST(DataFile, TruncationsAndBitFlipsNeverCrash) {
    Bytes f = twoDimensionalFile();
    // The metadata carries per-variable strain settings, so corrupting the metadata block is part
    // of what the loop below exercises.
    f.metadata(R"({"aois":{"0":{"vars":{"exx":{"strain_filter_size":15,"strain_tensor_type":"biot"}}}}})");
    NefDataSet reference;
    ASSERT_TRUE(decode(reference, f));
    const auto good = encodeAll(reference);
    quarn::setLogMaxSeverity(0);
    std::mt19937 rng(12345);
    // ds starts as a copy of reference, so its encoding equals good, and every failed decode must
    // keep it that way.
    NefDataSet ds(reference);
    for (int i = 0; i < 3000; ++i) {
        std::vector<uint8_t> bytes = good;
        // Even iterations cut the buffer to a random length shorter than the whole. Odd iterations
        // flip between one and four random bits.
        if (i % 2 == 0) {
            bytes.resize(rng() % bytes.size());
        } else {
            for (int flips = 1 + int(rng() % 4); flips > 0; --flips)
                bytes[rng() % bytes.size()] ^= uint8_t(1u << (rng() % 8));
        }
        if (!ds.decode(bytes.data(), int64_t(bytes.size()), false))
            EXPECT_EQ(encodeAll(ds), good);
        else
            ds = reference;
    }
    quarn::setLogMaxSeverity(2);
}

TEST(DataFile, StringConversionsSurviveSupplementaryCharacters) {
    NefDataSet ds;
    auto aoi = std::make_unique<quarn::NefData>();
    aoi->setGridSize(1, 1);
    // This code point lies outside the Basic Multilingual Plane, so it becomes a surrogate pair in
    // UTF-16 and must come back as the same four UTF-8 bytes.
    aoi->addVariable(0, "\xf0\x9f\x98\x80 smile", "");  // U+1F600
    aoi->setName("\xe2\x82\xac");
    ds.addData(std::move(aoi));
    ds.setReferenceImage("r\xc3\xa9" "f");
    const auto bytes = encodeAll(ds);
    NefDataSet back;
    ASSERT_TRUE(back.decode(bytes.data(), int64_t(bytes.size()), false));
    EXPECT_EQ(back.data(0)->variableName(0), "\xf0\x9f\x98\x80 smile");
    EXPECT_EQ(back.data(0)->name(), "\xe2\x82\xac");
    EXPECT_EQ(back.referenceImage(), "r\xc3\xa9" "f");
}

TEST(DataFile, VariableNotMatchingItsGridIsNotWritten) {
    NefDataSet ds;
    auto aoi = std::make_unique<quarn::NefData>();
    aoi->setGridSize(2, 2);
    aoi->addVariable(0, "x", "");
    // The variable was sized for the 2 x 2 grid, so after the grid becomes 3 x 3 its value count
    // no longer matches and encoding returns null.
    aoi->setGridSize(3, 3);
    ds.addData(std::move(aoi));
    quarn::setLogMaxSeverity(0);
    int64_t size = 0;
    EXPECT_EQ(ds.encode(false, size), nullptr);
    quarn::setLogMaxSeverity(2);
}

}  // namespace
