#include "quarn/data/DataFileIO.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <new>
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

bool readWholeFile(const std::string& path, std::unique_ptr<uint8_t[]>& bytes, int64_t& size,
                   int64_t maxSize) {
    std::error_code ec;
    const fs::path source = pathFromUtf8(path);
    if (fs::is_directory(source, ec))
        return false;
    std::FILE* file = openFile(source, false);
    if (file == nullptr)
        return false;
    bool ok = false;
    std::unique_ptr<uint8_t[]> data;
    int64_t length = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) {
#if defined(_WIN32)
        length = _ftelli64(file);
#else
        length = ftello(file);
#endif
    }
    if (length >= 0 && length <= maxSize && std::fseek(file, 0, SEEK_SET) == 0) {
        // Not value-initialised: every byte is overwritten by the read.
        data.reset(new (std::nothrow) uint8_t[static_cast<size_t>(length > 0 ? length : 1)]);
        ok = data != nullptr &&
             std::fread(data.get(), 1, static_cast<size_t>(length), file) == static_cast<size_t>(length);
    }
    std::fclose(file);
    if (!ok)
        return false;
    bytes = std::move(data);
    size = length;
    return true;
}

bool writeFileAtomically(const std::string& path, const uint8_t* bytes, int64_t size) {
    static std::atomic<unsigned> counter{0};
    std::error_code ec;
    const fs::path target = pathFromUtf8(path);
    if (target.filename().empty())
        return false;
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
