#include "quarn/data/TensorType.h"

namespace quarn {
namespace {
// The misspelt "log_equler" is the name stored in existing data files.
const char* const kNames[] = {"lagrange", "hencky", "euler", "log_equler", "engineering", "biot"};
}  // namespace

std::string tensorTypeToString(TensorType type) {
    const int32_t v = static_cast<int32_t>(type);
    return v >= 0 && v <= 5 ? std::string(kNames[v]) : std::string();
}

std::optional<TensorType> tensorTypeFromString(const std::string& text) {
    for (int32_t v = 0; v <= 5; ++v)
        if (text == kNames[v])
            return static_cast<TensorType>(v);
    return std::nullopt;
}

}  // namespace quarn
