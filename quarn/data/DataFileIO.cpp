#include "quarn/data/DataFileIO.h"

#include "quarn/data/LargeBuffer.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <process.h>
#define QUARN_GETPID _getpid
#else
#include <unistd.h>
#define QUARN_GETPID getpid
#endif

namespace quarn {
namespace fs = std::filesystem;

namespace {

fs::path pathFromUtf8(const std::string& path) {
    return fs::path(std::u8string(path.begin(), path.end()));
}

}  // namespace

static std::FILE* openFile(const fs::path& path, bool write) {
#if defined(_WIN32)
    return ::_wfopen(path.c_str(), write ? L"wb" : L"rb");
#else
    return std::fopen(path.c_str(), write ? "wb" : "rb");
#endif
}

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
    std::error_code ec;
    const fs::path source = pathFromUtf8(path);
    if (file_ != nullptr || offset < 0 || fs::is_directory(source, ec))
        return false;
    std::FILE* file = openFile(source, false);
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
    fs::path temp = target;
    temp += ".tmp" + std::to_string(QUARN_GETPID()) + "-" + std::to_string(counter++);

    std::FILE* file = openFile(temp, true);
    if (file == nullptr)
        return false;
    bool ok = size == 0 || std::fwrite(bytes, 1, static_cast<size_t>(size), file) == static_cast<size_t>(size);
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
