// Reserving a file's blocks before it is written: the blocks are allocated
// while the file still reads as empty, and a descriptor that cannot reserve
// (a pipe) says so. A disk without room is shown by the module's tests on a
// small file system.
#include <gtest/gtest.h>

#include <cstdint>

#include "quarn/util/FileSpace.h"
#include "temp_dir.h"

#if defined(__linux__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using quarn::FileSpaceReservation;
using quarn::reserveFileSpace;

class FileSpace : public quarn_test::TempDirTest {};

TEST_F(FileSpace, ReservedBlocksAreAllocatedWithoutChangingTheSize) {
    const int fd = ::open((dir / "new.out").c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    constexpr int64_t kBytes = 3 << 20;
    const FileSpaceReservation result = reserveFileSpace(fd, 0, kBytes);
    // A second stretch past the first, as a file that grows reserves more.
    const FileSpaceReservation more = reserveFileSpace(fd, kBytes, kBytes);
    struct stat st;
    ASSERT_EQ(::fstat(fd, &st), 0);
    ::close(fd);
    if (result == FileSpaceReservation::NotSupported)
        GTEST_SKIP() << "the temporary folder's file system reserves no blocks";
    ASSERT_EQ(result, FileSpaceReservation::Reserved);
    ASSERT_EQ(more, FileSpaceReservation::Reserved);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_GE(int64_t(st.st_blocks) * 512, 2 * kBytes);
}

TEST_F(FileSpace, WhatCannotReserveSaysSoAndNothingIsAskedOfAnEmptyFile) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    EXPECT_EQ(reserveFileSpace(pipeEnds[1], 0, 4096), FileSpaceReservation::NotSupported);
    EXPECT_EQ(reserveFileSpace(pipeEnds[1], 0, 0), FileSpaceReservation::Reserved);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    EXPECT_EQ(reserveFileSpace(-1, 0, 4096), FileSpaceReservation::NotSupported);
    EXPECT_EQ(reserveFileSpace(0, 0, -1), FileSpaceReservation::NotSupported);
    EXPECT_EQ(reserveFileSpace(0, -1, 1), FileSpaceReservation::NotSupported);
    EXPECT_EQ(reserveFileSpace(0, INT64_MAX, 1), FileSpaceReservation::NotSupported);
}

}  // namespace
#endif
