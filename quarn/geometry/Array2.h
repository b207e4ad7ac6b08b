#pragma once
// Row-major two-dimensional array with a table of row pointers.
//
// The elements are one contiguous block (row r starts at element r * cols);
// operator[] gives the row pointer. For double the row table and the
// elements share one allocation (row table first); for the other element
// types they are two allocations. An empty array (any shape with fewer than
// one row or column) owns nothing and has shape 0 x 0.
#include <cstddef>
#include <cstdint>

#include "quarn/geometry/Vector3.h"

namespace quarn {

template <typename T>
class Array2 {
public:
    Array2() = default;
    // Elements of float and double arrays are left uninitialised; Vector3
    // elements start as (0, 0, 0).
    Array2(int32_t rows, int32_t cols);
    Array2(const Array2& other);
    Array2(Array2&& other) noexcept;
    Array2& operator=(const Array2& other);
    Array2& operator=(Array2&& other) noexcept;
    virtual ~Array2();

    int32_t rows() const { return rows_; }
    int32_t cols() const { return cols_; }
    int64_t size() const { return int64_t(rows_) * int64_t(cols_); }
    uint64_t byteSize() const { return byteSize_; }
    bool empty() const { return rows_ == 0; }

    T* operator[](int32_t r) { return rowTable_[r]; }
    const T* operator[](int32_t r) const { return rowTable_[r]; }
    T& operator()(int32_t r, int32_t c) { return rowTable_[r][c]; }
    const T& operator()(int32_t r, int32_t c) const { return rowTable_[r][c]; }

    // The contiguous element block (null when empty).
    T* data() { return elements_; }
    const T* data() const { return elements_; }

    // Every element set to v (for double, 0.0 and -0.0 clear the block to
    // zero bytes).
    void fill(const T& v);

    // Releases the storage; the array becomes 0 x 0.
    void release();

protected:
    // New storage of the given shape (old contents are not kept); shapes with
    // rows < 1 or cols < 1 give the empty array.
    void allocate(int32_t rows, int32_t cols);
    void copyFrom(const Array2& other);

private:
    T** rowTable_ = nullptr;
    void* storage_ = nullptr;
    uint64_t byteSize_ = 0;
    int32_t rows_ = 0;
    int32_t cols_ = 0;
    T* elements_ = nullptr;
};

extern template class Array2<double>;
extern template class Array2<float>;
extern template class Array2<Vector3>;

}  // namespace quarn
