/*
 * Manages the storage behind Array2. allocate builds the element block and the row table pointing
 * into it, release frees both according to the element type, and copying and moving are built on
 * these two. For double, one malloc block holds the row table followed by the elements and is
 * freed with free. For float and Vector3, the table and the elements are separate new[] arrays,
 * and storage_ aliases elements_. Each path that frees the storage goes through release, which
 * also resets the shape to 0 x 0.
 */
#include "quarn/geometry/Array2.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace quarn {

template <typename T>
Array2<T>::Array2(int32_t rows, int32_t cols) {
    allocate(rows, cols);
}

template <typename T>
Array2<T>::Array2(const Array2& other) {
    copyFrom(other);
}

template <typename T>
Array2<T>::Array2(Array2&& other) noexcept
    : rowTable_(other.rowTable_),
      storage_(other.storage_),
      byteSize_(other.byteSize_),
      rows_(other.rows_),
      cols_(other.cols_),
      elements_(other.elements_) {
    // The source is left empty, so its destructor frees nothing that now belongs here.
    other.rowTable_ = nullptr;
    other.storage_ = nullptr;
    other.elements_ = nullptr;
    other.byteSize_ = 0;
    other.rows_ = other.cols_ = 0;
}

template <typename T>
Array2<T>& Array2<T>::operator=(const Array2& other) {
    if (this != &other) copyFrom(other);
    return *this;
}

template <typename T>
Array2<T>& Array2<T>::operator=(Array2&& other) noexcept {
    if (this != &other) {
        // Own storage is freed first; the swaps then leave the source in the released state (null
        // pointers, 0 x 0).
        release();
        std::swap(rowTable_, other.rowTable_);
        std::swap(storage_, other.storage_);
        std::swap(elements_, other.elements_);
        std::swap(byteSize_, other.byteSize_);
        std::swap(rows_, other.rows_);
        std::swap(cols_, other.cols_);
    }
    return *this;
}

template <typename T>
Array2<T>::~Array2() {
    release();
}

template <typename T>
void Array2<T>::release() {
    // Must match allocate: double storage came from malloc, the other types from new[].
    if constexpr (std::is_same_v<T, double>) {
        std::free(storage_);  // row table and elements in one block
    } else {
        delete[] rowTable_;
        // For these types storage_ is the element array, so it is cast back to T* for delete[].
        delete[] static_cast<T*>(storage_);
    }
    rowTable_ = nullptr;
    storage_ = nullptr;
    elements_ = nullptr;
    byteSize_ = 0;
    rows_ = cols_ = 0;
}

template <typename T>
void Array2<T>::allocate(int32_t rows, int32_t cols) {
    release();
    // For example, 0 x 5 or 3 x -1: the storage is already released, so the shape stays 0 x 0.
    if (rows < 1 || cols < 1) return;
    const std::size_t count = std::size_t(rows) * std::size_t(cols);
    if constexpr (std::is_same_v<T, double>) {
        // Row table first, elements right behind it (pointer and double are
        // both 8 bytes, so the elements stay aligned).
        static_assert(sizeof(double*) % alignof(double) == 0);
        // For example, 4 x 10 doubles need 4 * 8 bytes of row pointers plus 40 * 8 bytes of
        // elements, 352 bytes in all.
        const std::size_t bytes = std::size_t(rows) * sizeof(double*) + count * sizeof(double);
        void* block = std::malloc(bytes);
        if (!block) throw std::bad_alloc();
        storage_ = block;
        rowTable_ = static_cast<double**>(block);
        elements_ = reinterpret_cast<double*>(static_cast<char*>(block) + std::size_t(rows) * sizeof(double*));
    } else {
        rowTable_ = new T*[std::size_t(rows)];
        try {
            if constexpr (std::is_same_v<T, float>)
                elements_ = new T[count];  // left uninitialised
            else
                elements_ = new T[count]();
        } catch (...) {
            // The element allocation failed: the row table is freed and the exception passes on,
            // and because release already ran the array stays empty.
            delete[] rowTable_;
            rowTable_ = nullptr;
            throw;
        }
        storage_ = elements_;
    }
    rows_ = rows;
    cols_ = cols;
    byteSize_ = uint64_t(count) * sizeof(T);
    // Row r starts r * cols elements into the block; with 10 columns, row 3 starts at element 30.
    for (int32_t r = 0; r < rows; ++r) rowTable_[r] = elements_ + std::size_t(r) * std::size_t(cols);
}

template <typename T>
void Array2<T>::copyFrom(const Array2& other) {
    // The same shape reuses the existing storage; a different shape, including an empty source,
    // goes through allocate.
    if (rows_ != other.rows_ || cols_ != other.cols_) allocate(other.rows_, other.cols_);
    if (other.elements_ && other.rows_ > 0) {
        if constexpr (std::is_trivially_copyable_v<T>)
            std::memcpy(elements_, other.elements_, std::size_t(other.size()) * sizeof(T));
        else
            for (int64_t i = 0; i < other.size(); ++i) elements_[i] = other.elements_[i];
    }
}

template <typename T>
void Array2<T>::fill(const T& v) {
    if constexpr (std::is_same_v<T, double>) {
        if (v == 0.0) {
            // One pass over the block; also turns -0.0 into +0.0.
            if (elements_) std::memset(elements_, 0, std::size_t(byteSize_));
            return;
        }
        // Rows are filled through the row table; because the rows are contiguous, this covers the
        // block exactly once.
        for (int32_t r = 0; r < rows_; ++r) {
            double* row = rowTable_[r];
            for (int32_t c = 0; c < cols_; ++c) row[c] = v;
        }
    } else {
        const int64_t n = size();
        for (int64_t i = 0; i < n; ++i) elements_[i] = v;
    }
}

// Explicit instantiations matching the extern declarations in the header; any other T has no
// definitions to link against.
template class Array2<double>;
template class Array2<float>;
template class Array2<Vector3>;

}  // namespace quarn
