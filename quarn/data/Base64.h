#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding), as the metadata stores
// user data.
#include <string>

namespace quarn {

std::string base64Encode(const std::string& bytes);
// Decodes up to the first character outside the alphabet (padding, blank,
// line break, ...), keeping the bytes completed before it.
std::string base64Decode(const std::string& text);

}  // namespace quarn
