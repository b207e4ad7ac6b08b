#pragma once
// Small string helpers and the data-file extension rule.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarn {

// Splits text at every occurrence of a non-empty delimiter; empty pieces stay.
std::vector<std::string> splitString(const std::string& text, const std::string& delimiter);

// Splits an HDF5 name "path:group:key" (a drive letter adds one more colon at
// the front and is rejoined with the path). False, outputs untouched, for any
// other number of colons.
bool splitFileSpec(const std::string& spec, std::string& p1, std::string& p2, std::string& p3);

// The name of a data file with the extension replaced. An HDF5 name
// "dir/name[_out].h5:out:key" becomes "dir/name-key_0" plus the extension.
// Empty result when the name or the extension is empty.
std::optional<std::string> changeFileExtension(const std::string& file, const std::string& ext);

// Non-throwing base-10 parse (leading blanks and a sign accepted, trailing
// garbage ignored); logs the reason at warning severity and returns nothing
// on failure.
std::optional<int32_t> stoi_maybe(const std::string& text);

}  // namespace quarn
