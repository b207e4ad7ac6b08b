/*
 * Manages the owned float array of a variable. A copy duplicates the array through assignRaw. A
 * move hands the array over and sets the source's count to 0, so its count() matches its now-null
 * array. resize, assignRaw and allocate each replace the array and pass the new block to
 * adviseLargeBuffer before it is filled. exchange swaps arrays without touching the count, so the
 * caller supplies exactly count() values.
 */
#include "quarn/data/NefDataVariable.h"

#include "quarn/util/LargeBuffer.h"

#include <algorithm>
#include <cstring>

namespace quarn {

NefDataVariable::NefDataVariable(const NefDataVariable& other)
    : name(other.name), description(other.description), type(other.type) {
    // Goes through assignRaw, so a source with no array (null or count 0) gives a copy with no
    // array.
    assignRaw(other.values_.get(), other.count_);
}

NefDataVariable::NefDataVariable(NefDataVariable&& other) noexcept
    : name(std::move(other.name)),
      description(std::move(other.description)),
      type(other.type),
      values_(std::move(other.values_)),
      count_(other.count_) {
    other.count_ = 0;
}

NefDataVariable& NefDataVariable::operator=(const NefDataVariable& other) {
    if (this != &other) {
        name = other.name;
        description = other.description;
        type = other.type;
        assignRaw(other.values_.get(), other.count_);
    }
    return *this;
}

NefDataVariable& NefDataVariable::operator=(NefDataVariable&& other) noexcept {
    // The self-move check matters here: moving a string into itself would leave it in an
    // unspecified state.
    if (this != &other) {
        name = std::move(other.name);
        description = std::move(other.description);
        type = other.type;
        values_ = std::move(other.values_);
        count_ = other.count_;
        other.count_ = 0;
    }
    return *this;
}

void NefDataVariable::resize(int32_t n) {
    if (n < 0)
        n = 0;
    // A matching count returns early and keeps the old values rather than zeroing them; for
    // example, resize(5) on 5 values changes nothing, while resize(6) gives six zeros.
    if (n == count_)
        return;
    // The old array is released before allocating, so a failed allocation leaves no array and
    // count 0, unlike assignRaw.
    values_.reset();
    count_ = 0;
    if (n > 0) {
        values_.reset(new float[static_cast<size_t>(n)]);
        adviseLargeBuffer(values_.get(), static_cast<size_t>(n) * sizeof(float));
        std::fill_n(values_.get(), n, 0.0f);
        count_ = n;
    }
}

void NefDataVariable::assignRaw(const void* src, int32_t n) {
    // A null source or non-positive n clears the array instead of copying.
    if (n <= 0 || src == nullptr) {
        values_.reset();
        count_ = 0;
        return;
    }
    // Allocate before releasing so a failed allocation keeps the old values.
    std::unique_ptr<float[]> fresh(new float[static_cast<size_t>(n)]);
    adviseLargeBuffer(fresh.get(), static_cast<size_t>(n) * sizeof(float));
    // src must hold at least n floats; they are copied as one block of n * 4 bytes.
    std::memcpy(fresh.get(), src, static_cast<size_t>(n) * sizeof(float));
    values_ = std::move(fresh);
    count_ = n;
}

}  // namespace quarn

namespace quarn {

float* NefDataVariable::allocate(int32_t n) {
    if (n <= 0) {
        values_.reset();
        count_ = 0;
        return nullptr;
    }
    // Unlike resize, the values are not initialised, and the old array is dropped even when n
    // equals the count.
    std::unique_ptr<float[]> fresh(new float[static_cast<size_t>(n)]);
    adviseLargeBuffer(fresh.get(), static_cast<size_t>(n) * sizeof(float));
    values_ = std::move(fresh);
    count_ = n;
    return values_.get();
}

std::unique_ptr<float[]> NefDataVariable::exchange(std::unique_ptr<float[]> values) noexcept {
    // count_ stays as it is; the caller gets back the array that was held, which is null if there
    // was none.
    values_.swap(values);
    return values;
}

}  // namespace quarn
