/*
 * Tests for NefDataSet, a collection of AOIs with metadata, and for its serialised forms. The
 * metadata tests cover the JSON text form: sorted compact keys, empty entries dropped, entries of
 * the wrong kind skipped with logged reasons, tensor names and Base64 user data. The dataset tests
 * cover ranges over valid points, deep copies and clear, and saving and loading files. A failed
 * save leaves the target alone, and a failed load keeps the content and the generation counter.
 * The remaining tests check that decoding from a ByteSource matches decoding from memory, byte for
 * byte, on intact, truncated and bit-flipped input and on a byte range inside a larger file.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <iterator>
#include <random>

#include "data_file_builder.h"
#include "quarn/data/Base64.h"
#include "quarn/data/DataFileFormat.h"
#include "quarn/data/NefDataSet.h"
#include "quarn/data/TensorType.h"
#include "quarn/util/Logger.h"
#include "temp_dir.h"

namespace {

using nlohmann::json;
using quarn::NefDataSet;
using quarn::NefDataSetMetadata;
using quarn::TensorType;

// Builds one 1 by 3 AOI whose point 1 has correlation value -1 and is therefore invalid, so its x
// of 100 and y of 2 are ignored by the range queries.
NefDataSet sampleDataSet() {
    NefDataSet ds;
    auto aoi = std::make_unique<quarn::NefData>();
    aoi->setGridSize(1, 3);
    aoi->addVariable(5, "sigma", "");
    aoi->addVariable(0, "x", "");
    aoi->addVariable(0, "y", "");
    float* sigma = aoi->variableData(0);
    float* x = aoi->variableData(1);
    float* y = aoi->variableData(2);
    const float s[] = {0, -1, 0.2f}, xs[] = {3.5f, 100, 3.5f}, ys[] = {1, 2, -4};
    std::copy(s, s + 3, sigma);
    std::copy(xs, xs + 3, x);
    std::copy(ys, ys + 3, y);
    ds.addData(std::move(aoi));
    return ds;
}

// Parses the text and prints it again; text that is already in canonical form comes back
// unchanged.
std::string roundTrip(const std::string& text) { return quarn::metadataToText(quarn::metadataFromText(text)); }

TEST(NefDataSetMetadata, NothingStoredWritesNull) {
    EXPECT_EQ(quarn::metadataToText(NefDataSetMetadata{}), "null");
    NefDataSetMetadata onlyEmptyEntries;
    // operator[] creates an empty AOI 4 holding an empty var exx; entries with nothing set are not
    // written.
    onlyEmptyEntries.aois[4].vars["exx"];
    EXPECT_EQ(quarn::metadataToText(onlyEmptyEntries), "null");
}

TEST(NefDataSetMetadata, WritesSortedCompactJson) {
    NefDataSetMetadata m;
    m.userData = std::string("\x00\xff\x10", 3);
    m.aois[10].stepSize = 7;
    m.aois[2].subsetSize = 29;
    m.aois[2].vars["exx"].strainTensorType = TensorType::LogarithmicEulerTensor;
    m.aois[2].vars["exx"].strainFilterSize = 15;
    m.transformations.push_back(quarn::RigidTransform(quarn::Rotation(0.0, 0.0, 0.0, quarn::Rotation::Deg), 1, 2, 3));
    m.calibration.emplace();
    m.calibration->setMagnification(4, 1.0, 2.0, 3.5);
    const std::string text = quarn::metadataToText(m);
    // Keys come out sorted as text, so 10 precedes 2. The bytes 00 FF 10 appear as the Base64 text
    // AP8Q. The transformation is one array: the zero rotation followed by the translation 1, 2,
    // 3.
    EXPECT_EQ(text, R"({"aois":{"10":{"step_size":7},"2":{"subset_size":29,"vars":{"exx":{"strain_filter_size":15,)"
                    R"("strain_tensor_type":"log_equler"}}}},"calibration":{"magnifications":{"4":[1.0,2.0,3.5]}},)"
                    R"("transformations":[[0.0,0.0,0.0,1.0,2.0,3.0]],"user_data":"AP8Q"})");
    EXPECT_EQ(roundTrip(text), text);
    NefDataSetMetadata emptyCalibration;
    emptyCalibration.calibration.emplace();
    // An empty calibration is written as null, and reading null back gives no calibration at all.
    EXPECT_EQ(quarn::metadataToText(emptyCalibration), R"({"calibration":null})");
    EXPECT_FALSE(quarn::metadataFromText(R"({"calibration":null})").calibration);
}

TEST(NefDataSetMetadata, ReadingSkipsWrongKinds) {
    NefDataSetMetadata m;
    const std::string log = testdata::captureLog([&] { m = quarn::metadataFromText(
        R"({"aois":{"x":{"step_size":5},"3":{"step_size":5.0,"subset_size":29},)"
        R"("4":{"step_size":4294967296,"vars":{"a":{"strain_filter_size":15.9},"b":{"strain_tensor_type":"Lagrange"},)"
        R"("c":{"strain_filter_size":1e300,"strain_tensor_type":"hencky"}}}},)"
        R"("transformations":[[1.0,2.0,3.0,4.0,5.0,6.0],"no",[1.0,2.0],null],)"
        R"("calibration":{"cameras":{"0":"wrong","7":[1]},"magnifications":{"2":[1.0,1.0,1.0]}},)"
        R"("user_data":"AAEC\nAAEC","extra":1})"); }, 3);
    // Only AOIs 3 and 4 remain, because the key x fails integer parsing and that error is logged.
    ASSERT_EQ(m.aois.size(), 2u);
    // The step size written as 5.0 is not taken, yet subset_size of the same AOI is kept.
    EXPECT_FALSE(m.aois.at(3).stepSize);
    EXPECT_EQ(m.aois.at(3).subsetSize, 29);
    const auto& four = m.aois.at(4);
    // 4294967296 is 2^32; it is out of range, logged and dropped.
    EXPECT_FALSE(four.stepSize);
    // 15.9 is read as 15, Lagrange is not a known tensor name so var b is dropped, and 1e300 is
    // dropped while its tensor type is kept.
    EXPECT_EQ(four.vars.at("a").strainFilterSize, 15);
    EXPECT_EQ(four.vars.count("b"), 0u);
    EXPECT_EQ(four.vars.at("c").strainTensorType, TensorType::HenckyStrainTensor);
    EXPECT_FALSE(four.vars.at("c").strainFilterSize);
    // Of the four transformation entries, only the array of six numbers survives.
    EXPECT_EQ(m.transformations.size(), 1u);
    ASSERT_TRUE(m.calibration);
    EXPECT_EQ(m.calibration->magnificationIds(), std::vector<int32_t>{2});
    EXPECT_NE(log.find("Camera entry \"0\" of the calibration is not an object, skipped."), std::string::npos);
    EXPECT_NE(log.find("Camera entry \"7\" of the calibration is not an object, skipped."), std::string::npos);
    // Base64 decoding stops at the newline, so only the first AAEC is decoded, giving the bytes 0,
    // 1 and 2.
    EXPECT_EQ(m.userData, std::string("\x00\x01\x02", 3));
    EXPECT_NE(log.find("invalid stoi argument"), std::string::npos);
    EXPECT_NE(log.find("\"step_size\" out of range"), std::string::npos);
    EXPECT_NE(log.find("\"strain_filter_size\" out of range"), std::string::npos);
    // Empty, malformed, non-object and commented text all read as empty metadata.
    for (const char* bad : {"", "nul", "[1,2]", "{\"a\":", "// c\n{}"})
        EXPECT_EQ(roundTrip(bad), "null") << bad;
}

TEST(NefDataSetMetadata, TensorNamesAndBase64) {
    const char* names[] = {"lagrange", "hencky", "euler", "log_equler", "engineering", "biot"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(quarn::tensorTypeToString(TensorType(i)), names[i]);
        EXPECT_EQ(quarn::tensorTypeFromString(names[i]), TensorType(i));
    }
    // Codes past the six named ones print as an empty string, and only the spelling log_equler is
    // recognised.
    EXPECT_EQ(quarn::tensorTypeToString(TensorType(6)), "");
    EXPECT_FALSE(quarn::tensorTypeFromString("log_euler"));
    EXPECT_EQ(quarn::base64Encode("f"), "Zg==");
    EXPECT_EQ(quarn::base64Encode("fo"), "Zm8=");
    EXPECT_EQ(quarn::base64Encode("foobar"), "Zm9vYmFy");
    EXPECT_EQ(quarn::base64Decode("Zm8="), "fo");
    // Missing padding is accepted, and decoding stops at the space, so only foo is produced.
    EXPECT_EQ(quarn::base64Decode("Zm8"), "fo");
    EXPECT_EQ(quarn::base64Decode("Zm9v YmFy"), "foo");
}

TEST(NefDataSet, RangesOverValidPoints) {
    NefDataSet ds = sampleDataSet();
    auto r = ds.range("x");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, std::make_pair(3.5f, 3.5f));
    EXPECT_FALSE(ds.range("nope"));
    auto s = ds.sumRange("x", "y");
    ASSERT_TRUE(s);
    // Over the valid points 0 and 2, x + y is 3.5 + 1 = 4.5 and 3.5 - 4 = -0.5.
    EXPECT_EQ(*s, std::make_pair(-0.5f, 4.5f));
    EXPECT_EQ(ds.matrixSize(), 3);
}

TEST(NefDataSet, CopyIsDeepAndClearEmpties) {
    NefDataSet ds = sampleDataSet();
    ds.setReferenceImage("r");
    ds.metadata().userData = "u";
    NefDataSet copy(ds);
    copy.data(0)->variableData(1)[0] = 9;
    EXPECT_EQ(ds.data(0)->variableData(1)[0], 3.5f);
    EXPECT_EQ(copy.referenceImage(), "r");
    EXPECT_EQ(copy.metadata().userData, "u");
    const uint64_t g = ds.generation();
    ds.clear();
    // clear changes the generation counter as well as emptying the data, the reference image and
    // the metadata.
    EXPECT_NE(ds.generation(), g);
    EXPECT_EQ(ds.numData(), 0);
    EXPECT_EQ(ds.referenceImage(), "");
    EXPECT_TRUE(ds.metadata().userData.empty());
}

class NefDataSetFiles : public quarn_test::TempDirTest {};

TEST_F(NefDataSetFiles, SaveLoadAndFailedLoadKeepsContent) {
    NefDataSet ds = sampleDataSet();
    const std::string path = (dir / "run-0001_0.out").string();
    ASSERT_TRUE(ds.save(path));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);  // no temporary left
    NefDataSet loaded;
    ASSERT_TRUE(loaded.load(path));
    EXPECT_EQ(loaded.data(0)->variableData(1)[2], 3.5f);
    const uint64_t g = loaded.generation();

    // The file begins with bytes that the loader may accept as a header, and garbage follows.
    std::ofstream(dir / "broken.out", std::ios::binary) << "\xA2QTX1.00garbage";
    quarn::setLogMaxSeverity(0);
    EXPECT_FALSE(loaded.load((dir / "broken.out").string()));
    quarn::setLogMaxSeverity(2);
    EXPECT_FALSE(loaded.load((dir / "missing.out").string()));
    EXPECT_FALSE(loaded.load(dir.string()));
    // None of the three failed loads changed the generation counter or the loaded AOI.
    EXPECT_EQ(loaded.generation(), g);
    EXPECT_EQ(loaded.numData(), 1);
}

TEST_F(NefDataSetFiles, FailedSaveLeavesTargetAlone) {
    NefDataSet ds = sampleDataSet();
    // A missing parent directory makes the save fail.
    EXPECT_FALSE(ds.save((dir / "no_such_dir" / "a.out").string()));
    EXPECT_FALSE(ds.save(dir.string()));  // a directory cannot be replaced by a file
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    // Neither failed save left a file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 0);
}

// Hands out bytes in memory through the source interface, as a file would.
class MemorySource : public quarn::datafile::ByteSource {
public:
    // Keeps only a reference, so the vector must outlive the source, as each loop pass in the
    // decoding test ensures.
    explicit MemorySource(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    int64_t size() const override { return int64_t(bytes_.size()); }
    bool read(int64_t offset, void* dst, int64_t n) override {
        // Rejects negative arguments and any range that reaches past the end, and copies nothing
        // in that case.
        if (offset < 0 || n < 0 || offset + n > size())
            return false;
        std::memcpy(dst, bytes_.data() + offset, size_t(n));
        return true;
    }

private:
    const std::vector<uint8_t>& bytes_;
};

std::vector<uint8_t> largeFile() {
    // Several AOIs whose blocks, names and metadata cross the reader's
    // 64 KiB window boundaries.
    NefDataSet ds;
    for (int a = 0; a < 3; ++a) {
        auto aoi = std::make_unique<quarn::NefData>();
        // 101 rows by 97 to 99 columns with four variables each; together with the long names, the
        // long descriptions and 100000 bytes of user data, the result comes to over 400000 bytes.
        aoi->setGridSize(101, 97 + a);
        aoi->setName(std::string(5000 + a, 'n'));
        for (int k = 0; k < 4; ++k) {
            aoi->addVariable(k == 0 ? 5 : 0, "v" + std::to_string(k) + std::string(3000, 'x'), std::string(7001, 'd'));
            float* p = aoi->variableData(k);
            for (int i = 0; i < aoi->matrixSize(); ++i)
                p[i] = float(i) * 0.25f + float(k);
        }
        ds.addData(std::move(aoi));
    }
    ds.metadata().userData = std::string(100000, '\x7f');
    int64_t size = 0;
    auto buf = ds.encode(false, size);
    return std::vector<uint8_t>(buf.get(), buf.get() + size);
}

TEST(NefDataSetSource, SourceDecodingMatchesMemoryDecoding) {
    const std::vector<uint8_t> good = largeFile();
    ASSERT_GT(good.size(), 400000u);
    quarn::setLogMaxSeverity(0);
    std::mt19937 rng(7);
    for (int i = 0; i < 300; ++i) {
        std::vector<uint8_t> bytes = good;
        // Pass 0 uses the intact bytes, even passes truncate to a random shorter length and odd
        // passes flip one random bit; the fixed seed makes the cases repeatable.
        if (i > 0 && i % 2 == 0)
            bytes.resize(rng() % bytes.size());
        else if (i > 0)
            bytes[rng() % bytes.size()] ^= uint8_t(1u << (rng() % 8));
        NefDataSet fromMemory, fromSource;
        const bool a = fromMemory.decode(bytes.data(), int64_t(bytes.size()), false);
        MemorySource source(bytes);
        const bool b = fromSource.decodeSource(source, false);
        // Both decoders must agree on success and, when they succeed, re-encode to identical
        // bytes.
        ASSERT_EQ(a, b) << i;
        if (a) {
            int64_t s1 = 0, s2 = 0;
            auto e1 = fromMemory.encode(false, s1);
            auto e2 = fromSource.encode(false, s2);
            ASSERT_EQ(s1, s2);
            EXPECT_EQ(std::memcmp(e1.get(), e2.get(), size_t(s1)), 0);
        }
        if (i == 0)
            EXPECT_EQ(fromSource.metadata().userData.size(), 100000u);
    }
    quarn::setLogMaxSeverity(2);
}

TEST_F(NefDataSetFiles, LoadsWholeFilesAndRangesOfFiles) {
    const std::vector<uint8_t> good = largeFile();
    const auto whole = dir / "large-0001_0.out";
    std::ofstream(whole, std::ios::binary).write(reinterpret_cast<const char*>(good.data()), std::streamsize(good.size()));
    // The data file is placed at offset 1234, between 1234 filler bytes and 77 trailing ones.
    std::vector<uint8_t> wrapped(1234, 0xEE);
    wrapped.insert(wrapped.end(), good.begin(), good.end());
    wrapped.insert(wrapped.end(), 77, 0xAA);
    const auto container = dir / "container.bin";
    std::ofstream(container, std::ios::binary)
        .write(reinterpret_cast<const char*>(wrapped.data()), std::streamsize(wrapped.size()));

    NefDataSet a, b;
    ASSERT_TRUE(a.load(whole.string()));
    ASSERT_TRUE(b.loadRange(container.string(), 1234, int64_t(good.size())));
    int64_t size = 0;
    auto encoded = b.encode(false, size);
    // Re-encoding the range load gives back exactly the original bytes.
    ASSERT_EQ(size_t(size), good.size());
    EXPECT_EQ(std::memcmp(encoded.get(), good.data(), good.size()), 0);
    EXPECT_EQ(a.data(2)->name(), std::string(5002, 'n'));

    const uint64_t g = b.generation();
    EXPECT_FALSE(b.loadRange(container.string(), 1234, int64_t(wrapped.size())));  // past the end
    // A negative offset is refused as well.
    EXPECT_FALSE(b.loadRange(container.string(), -1, 10));
    quarn::setLogMaxSeverity(0);
    EXPECT_FALSE(b.loadRange(container.string(), 0, int64_t(good.size())));  // not a data file there
    quarn::setLogMaxSeverity(2);
    // None of the failed range loads changed the generation counter.
    EXPECT_EQ(b.generation(), g);
}

#if !defined(_WIN32)
TEST_F(NefDataSetFiles, SavingThroughALinkReplacesItsTarget) {
    NefDataSet ds = sampleDataSet();
    const auto target = dir / "real-0001_0.out";
    const auto link = dir / "link-0001_0.out";
    std::ofstream(target) << "old";
    std::filesystem::create_symlink(target, link);
    ASSERT_TRUE(ds.save(link.string()));
    // Saving through the link keeps the link itself and writes the data into its target.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    NefDataSet back;
    ASSERT_TRUE(back.load(target.string()));
    EXPECT_EQ(back.numData(), 1);
}
#endif

}  // namespace
