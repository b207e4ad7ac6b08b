#include "quarn/data/DataFileIO.h"

#include "quarn/util/FileSpace.h"
#include "quarn/util/LargeBuffer.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <process.h>
#define QUARN_GETPID _getpid
#define QUARN_FILENO _fileno
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#define QUARN_GETPID getpid
#define QUARN_FILENO fileno
#endif

namespace quarn {
namespace fs = std::filesystem;

namespace {

fs::path pathFromUtf8(const std::string& path) {
    return fs::path(std::u8string(path.begin(), path.end()));
}

// The system calls end a path at its first NUL, so such a path would name
// another file than the one asked for.
bool holdsNul(const std::string& path) { return path.find('\0') != std::string::npos; }

#if !defined(_WIN32)
// A stream over an open descriptor; the descriptor is closed when that fails.
std::FILE* streamOver(int fd, const char* mode) {
    if (fd < 0)
        return nullptr;
    std::FILE* file = ::fdopen(fd, mode);
    if (file == nullptr)
        ::close(fd);
    return file;
}
#endif

// Only a regular file is read: opening a FIFO would wait for a writer, and a
// device has no length to check the contents against.
std::FILE* openRegularFileForReading(const fs::path& path) {
#if defined(_WIN32)
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return nullptr;
    return ::_wfopen(path.c_str(), L"rb");
#else
    // Non-blocking, so that opening a FIFO returns at once; the type is then
    // taken from what was opened, not from a name that may have changed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return streamOver(fd, "rb");
#endif
}

// Creates a new file for writing; fails when the name is taken, so that
// nothing already there (a FIFO, a link planted under the name) is opened.
std::FILE* createNewFile(const fs::path& path) {
#if defined(_WIN32)
    return ::_wfopen(path.c_str(), L"wbx");
#else
    return streamOver(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666), "wb");
#endif
}

// Whether a file of that size stays within the process's file-size limit.
// Writing past the limit fails, and unless SIGXFSZ is ignored the signal ends
// the process; a file that cannot fit is therefore never started.
bool withinFileSizeLimit(int64_t size) {
#if defined(_WIN32)
    (void)size;
    return true;
#else
    struct rlimit limit;
    return ::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
           static_cast<uint64_t>(size) <= static_cast<uint64_t>(limit.rlim_cur);
#endif
}

}  // namespace

static bool seekTo(std::FILE* file, int64_t offset, int whence) {
#if defined(_WIN32)
    return _fseeki64(file, offset, whence) == 0;
#else
    return fseeko(file, static_cast<off_t>(offset), whence) == 0;
#endif
}

FileByteSource::~FileByteSource() {
    if (file_ != nullptr)
        std::fclose(file_);
}

bool FileByteSource::open(const std::string& path, int64_t offset, int64_t size) {
    if (file_ != nullptr || offset < 0 || holdsNul(path))
        return false;
    std::FILE* file = openRegularFileForReading(pathFromUtf8(path));
    if (file == nullptr)
        return false;
    // Reads go straight into the caller's buffers.
    std::setvbuf(file, nullptr, _IONBF, 0);
    int64_t length = -1;
    if (seekTo(file, 0, SEEK_END)) {
#if defined(_WIN32)
        length = _ftelli64(file);
#else
        length = ftello(file);
#endif
    }
    if (size < 0 && length >= offset)
        size = length - offset;
    if (length < 0 || size < 0 || offset > length || size > length - offset) {
        std::fclose(file);
        return false;
    }
    file_ = file;
    offset_ = offset;
    size_ = size;
    return true;
}

bool FileByteSource::read(int64_t offset, void* dst, int64_t n) {
    if (file_ == nullptr || offset < 0 || n < 0 || offset > size_ || n > size_ - offset)
        return false;
    if (n == 0)
        return true;
    adviseLargeBuffer(dst, static_cast<size_t>(n));
    return seekTo(file_, offset_ + offset, SEEK_SET) &&
           std::fread(dst, 1, static_cast<size_t>(n), file_) == static_cast<size_t>(n);
}

bool writeFileAtomically(const std::string& path, const uint8_t* bytes, int64_t size) {
    static std::atomic<unsigned> counter{0};
    std::error_code ec;
    if (holdsNul(path) || size < 0 || !withinFileSizeLimit(size))
        return false;
    fs::path target = pathFromUtf8(path);
    if (target.filename().empty())
        return false;
    // Saving through a symbolic link replaces the file it points to.
    if (fs::is_symlink(target, ec)) {
        const fs::path resolved = fs::weakly_canonical(target, ec);
        if (ec)
            return false;
        target = resolved;
    }
    // Only a regular file is replaced: renaming over a FIFO or a device node
    // would silently take its place.
    const fs::file_status status = fs::status(target, ec);
    if (fs::exists(status) && !fs::is_regular_file(status))
        return false;
    // A name left behind by an earlier process of the same id is skipped.
    fs::path temp;
    std::FILE* file = nullptr;
    for (int attempt = 0; attempt < 100 && file == nullptr; ++attempt) {
        temp = target;
        temp += ".tmp" + std::to_string(QUARN_GETPID()) + "-" + std::to_string(counter++);
        errno = 0;
        file = createNewFile(temp);
        if (file == nullptr && errno != EEXIST)
            return false;
    }
    if (file == nullptr)
        return false;
    // Blocks reserved before writing keep the rename below from waiting for
    // their allocation, and a disk that cannot hold the file fails here.
    bool ok = reserveFileSpace(QUARN_FILENO(file), 0, size) != FileSpaceReservation::NoSpace;
    ok = ok && (size == 0 || std::fwrite(bytes, 1, static_cast<size_t>(size), file) == static_cast<size_t>(size));
    ok = std::fflush(file) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    if (ok) {
        fs::rename(temp, target, ec);
        ok = !ec;
    }
    if (!ok)
        fs::remove(temp, ec);
    return ok;
}

}  // namespace quarn
