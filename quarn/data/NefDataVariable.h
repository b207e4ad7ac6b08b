#pragma once
// One named float variable of an AOI: name, description, type code and an
// owned array of one value per grid point.
#include <cstdint>
#include <memory>
#include <string>

#include "quarn/data/NefDataTypes.h"

namespace quarn {

class NefDataVariable {
public:
    NefDataVariable() = default;
    NefDataVariable(const NefDataVariable& other);
    NefDataVariable(NefDataVariable&& other) noexcept;
    NefDataVariable& operator=(const NefDataVariable& other);
    NefDataVariable& operator=(NefDataVariable&& other) noexcept;
    ~NefDataVariable() = default;

    std::string name;
    std::string description;
    int32_t type = Unknown;

    float* values() noexcept { return values_.get(); }
    const float* values() const noexcept { return values_.get(); }
    int32_t count() const noexcept { return count_; }

    // Sizes the array to n values, all 0.0; nothing happens when n already
    // equals the count (the values stay). n <= 0 leaves no array.
    void resize(int32_t n);

    // Replaces the array by n values copied as one block from src (raw
    // 32-bit floats in this machine's byte order).
    void assignRaw(const void* src, int32_t n);

    // Replaces the array by n values that the caller fills at once through
    // the returned pointer (null for n <= 0).
    float* allocate(int32_t n);

    // Puts `values` (count() values, filled by the caller) in place of the
    // array and hands the old one back: a computation that reads the old
    // values while it makes the new ones ends without copying them over.
    std::unique_ptr<float[]> exchange(std::unique_ptr<float[]> values) noexcept;

private:
    std::unique_ptr<float[]> values_;
    int32_t count_ = 0;
};

}  // namespace quarn
