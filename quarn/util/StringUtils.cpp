/*
 * Splits strings and file specifications and rewrites data-file names. changeFileExtension uses
 * splitFileSpec and, for HDF5-style names, builds a new name from the path's stem and key with the
 * path helpers before it swaps the extension. Paths are treated only as text.
 */
#include "quarn/util/StringUtils.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "quarn/util/Logger.h"

namespace quarn {
namespace {

// Paths are handled as text with the rules of the platform the data files
// come from: both '/' and '\' separate directories.
bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Index just past the last separator: "a/b\c" gives 4, and a name without separators gives 0.
std::size_t fileNameStart(const std::string& path) {
    for (std::size_t i = path.size(); i > 0; --i)
        if (isSeparator(path[i - 1]))
            return i;
    return 0;
}

// Position of the extension's dot in path, or npos when the file name has
// none ("." and ".." and a lone leading dot do not start an extension).
std::size_t extensionStart(const std::string& path) {
    const std::size_t start = fileNameStart(path);
    const std::string_view name(path.data() + start, path.size() - start);
    if (name == "." || name == "..")
        return std::string::npos;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::string::npos;
    return start + dot;
}

// E.g. "dir/name.h5" gives "dir", "/a" gives "/", "C:\a" gives "C:\", and a bare name gives an
// empty string.
std::string parentDirectory(const std::string& path) {
    std::size_t end = fileNameStart(path);
    // Drop the separators between the directory and the file name, but keep
    // a root separator.
    while (end > 1 && isSeparator(path[end - 1]) && !(end == 3 && path[1] == ':'))
        --end;
    return path.substr(0, end);
}

std::string joinPath(const std::string& dir, const std::string& name) {
    if (dir.empty())
        return name;
    if (isSeparator(dir.back()))
        return dir + name;
    return dir + '/' + name;
}

}  // namespace

std::vector<std::string> splitString(const std::string& text, const std::string& delimiter) {
    std::vector<std::string> pieces;
    std::size_t pos = 0;
    // E.g. "a::b" split at ":" yields "a", "" and "b"; the last piece is added after the loop, so
    // text without the delimiter yields itself.
    for (std::size_t i = text.find(delimiter, pos); i != std::string::npos; i = text.find(delimiter, pos)) {
        pieces.emplace_back(text, pos, i - pos);
        pos = i + delimiter.size();
    }
    pieces.emplace_back(text, pos);
    return pieces;
}

bool splitFileSpec(const std::string& spec, std::string& p1, std::string& p2, std::string& p3) {
    const std::vector<std::string> pieces = splitString(spec, ":");
    if (pieces.size() == 3) {
        p1 = pieces[0];
        p2 = pieces[1];
        p3 = pieces[2];
        return true;
    }
    // "C:\d\x.h5:out:key" splits into four pieces, and the first two are rejoined into the path.
    if (pieces.size() == 4) {
        p1 = pieces[0] + ":" + pieces[1];
        p2 = pieces[2];
        p3 = pieces[3];
        return true;
    }
    return false;
}

std::optional<std::string> changeFileExtension(const std::string& file, const std::string& ext) {
    if (file.empty() || ext.empty()) {
        QUARN_LOG(warning, "File and extension should not be empty");
        return std::nullopt;
    }
    std::string path;
    std::string h5Path, group, key;
    if (splitFileSpec(file, h5Path, group, key)) {
        const std::size_t nameStart = fileNameStart(h5Path);
        const std::size_t dot = extensionStart(h5Path);
        // E.g. "dir/name_out.h5:out:disp" gives the stem "name_out", trimmed to "name", and the
        // path "dir/name-disp_0"; with ext "csv" the result is "dir/name-disp_0.csv".
        std::string stem = h5Path.substr(nameStart, dot == std::string::npos ? std::string::npos : dot - nameStart);
        if (stem.size() >= 4 && stem.compare(stem.size() - 4, 4, "_out") == 0)
            stem.resize(stem.size() - 4);
        path = joinPath(parentDirectory(h5Path), stem + "-" + key + "_0");
    } else {
        path = file;
    }
    // A plain "x/data.txt" with ".csv" becomes "x/data.csv"; ".bashrc" keeps its leading dot and
    // becomes ".bashrc.csv".
    const std::size_t dot = extensionStart(path);
    if (dot != std::string::npos)
        path.resize(dot);
    if (ext.front() != '.')
        path.push_back('.');
    path += ext;
    return path;
}

std::optional<int32_t> stoi_maybe(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // Cleared because strtol sets errno only on overflow, and a stale ERANGE would reject a good
    // number.
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    if (end == begin) {
        QUARN_LOG(warning, "invalid stoi argument");
        return std::nullopt;
    }
    // The explicit bounds matter where long is wider than 32 bits.
    if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
        QUARN_LOG(warning, "stoi argument out of range");
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

}  // namespace quarn
