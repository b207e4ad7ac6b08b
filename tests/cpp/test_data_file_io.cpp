// Reading and writing data files by path: only regular files are read or
// replaced, and a path is never cut short at an embedded NUL.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>

#include "quarn/data/DataFileIO.h"
#include "temp_dir.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <vector>
#endif

namespace {

namespace fs = std::filesystem;

class DataFileIO : public quarn_test::TempDirTest {
protected:
    std::string file(const std::string& name, const std::string& contents = "old contents") const {
        std::ofstream(dir / name, std::ios::binary) << contents;
        return (dir / name).string();
    }
    size_t entries() const { return size_t(std::distance(fs::directory_iterator(dir), {})); }
};

bool opens(const std::string& path) {
    quarn::FileByteSource source;
    return source.open(path);
}

TEST_F(DataFileIO, RegularFilesOpenWholeAndByRange) {
    const std::string path = file("a.out", "0123456789");
    quarn::FileByteSource source;
    ASSERT_TRUE(source.open(path, 2, 5));
    char bytes[5];
    ASSERT_TRUE(source.read(0, bytes, 5));
    EXPECT_EQ(std::string(bytes, 5), "23456");
    EXPECT_TRUE(opens(path));
}

TEST_F(DataFileIO, PathHoldingNulIsRefusedNotCutShort) {
    const std::string path = file("a.out");
    const std::string withNul = path + std::string(1, '\0') + ".bak";
    EXPECT_FALSE(opens(withNul));

    const uint8_t bytes[] = {1, 2, 3};
    EXPECT_FALSE(quarn::writeFileAtomically(withNul, bytes, 3));
    EXPECT_FALSE(quarn::writeFileAtomically((dir / "b.out").string() + std::string(1, '\0'), bytes, 3));
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old contents");
    EXPECT_EQ(entries(), 1u);  // neither b.out nor a temporary file
}

TEST_F(DataFileIO, DirectoryIsNeitherReadNorReplaced) {
    fs::create_directory(dir / "d.out");
    EXPECT_FALSE(opens((dir / "d.out").string()));
    const uint8_t bytes[] = {1};
    EXPECT_FALSE(quarn::writeFileAtomically((dir / "d.out").string(), bytes, 1));
    EXPECT_TRUE(fs::is_directory(dir / "d.out"));
    EXPECT_EQ(entries(), 1u);
}

#if !defined(_WIN32)

// Runs the call on a thread. Should it wait on the FIFO, opening the FIFO's
// write end releases it, so that a regression fails the test instead of
// hanging the suite.
bool returnsWithoutWaiting(const fs::path& fifo, const std::function<bool()>& call, bool& result) {
    auto pending = std::async(std::launch::async, call);
    if (pending.wait_for(std::chrono::seconds(20)) == std::future_status::ready) {
        result = pending.get();
        return true;
    }
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0)
        ::close(fd);
    result = pending.get();
    return false;
}

TEST_F(DataFileIO, FifoIsRefusedWithoutWaitingAndNotReplaced) {
    const fs::path fifo = dir / "x.out";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    bool opened = true;
    EXPECT_TRUE(returnsWithoutWaiting(fifo, [&] { return opens(fifo.string()); }, opened));
    EXPECT_FALSE(opened);

    const uint8_t bytes[] = {1, 2, 3};
    EXPECT_FALSE(quarn::writeFileAtomically(fifo.string(), bytes, 3));
    // Through a link too: the FIFO it points to stays.
    fs::create_symlink(fifo, dir / "link.out");
    EXPECT_FALSE(quarn::writeFileAtomically((dir / "link.out").string(), bytes, 3));
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
    EXPECT_EQ(entries(), 2u);
}

TEST_F(DataFileIO, FileBeyondTheSizeLimitIsRefusedBeforeWriting) {
    // With SIGXFSZ at its default, a write past the limit would end the
    // test process instead of failing.
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit lowered = saved;
    lowered.rlim_cur = 1000;
    void (*handler)(int) = std::signal(SIGXFSZ, SIG_DFL);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
    const std::vector<uint8_t> bytes(5000, 7);
    const std::string path = (dir / "big.out").string();
    const bool big = quarn::writeFileAtomically(path, bytes.data(), int64_t(bytes.size()));
    const bool small = quarn::writeFileAtomically(path, bytes.data(), 1000);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, handler);
    EXPECT_FALSE(big);
    EXPECT_TRUE(small);
    EXPECT_EQ(fs::file_size(path), 1000u);
    EXPECT_EQ(entries(), 1u);
}

TEST_F(DataFileIO, DeviceBehindALinkIsNotRead) {
    fs::create_symlink("/dev/zero", dir / "zero.out");
    EXPECT_FALSE(opens((dir / "zero.out").string()));
}

#endif

}  // namespace
