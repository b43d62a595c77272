// The one kind of variable-length storage of the core: an owned heap block of trivially copyable
// elements with a size in use and a capacity. Growth never fails for the caller: running out of
// memory (or a size beyond what a signed 32-bit count can hold) ends the run with "Not enough
// memory", exit code 8.
#pragma once

#include <concepts>
#include <cstdint>
#include <type_traits>

#include "util/memory.h"

namespace yel {

namespace detail {
// Reallocates `block` to hold `newCapacity` elements of `elementSize` bytes; never fails.
[[nodiscard]] void* growArrayBlock(void* block, size_t elementSize, int64_t newCapacity);
inline constexpr int64_t maxArrayElements = INT32_MAX;
}  // namespace detail

template <typename T>
class GrowableArray {
  static_assert(std::is_trivially_copyable_v<T>, "elements are moved with realloc");

 public:
  GrowableArray() = default;
  explicit GrowableArray(int32_t n) { initWithSize(n); }
  ~GrowableArray() { heapRelease(items_); }

  GrowableArray(const GrowableArray&) = delete;
  GrowableArray& operator=(const GrowableArray&) = delete;
  GrowableArray(GrowableArray&& other) noexcept
      : items_(other.items_), size_(other.size_), capacity_(other.capacity_) {
    other.items_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  GrowableArray& operator=(GrowableArray&& other) noexcept {
    if (this != &other) {
      heapRelease(items_);
      items_ = other.items_;
      size_ = other.size_;
      capacity_ = other.capacity_;
      other.items_ = nullptr;
      other.size_ = other.capacity_ = 0;
    }
    return *this;
  }

  // No block, size 0, capacity 0 (an existing block is released).
  void initEmpty() { reset(); }
  // Exactly n elements, uninitialised; size and capacity become n.
  void initWithSize(int32_t n) {
    reset();
    if (n <= 0) return;
    items_ = static_cast<T*>(detail::growArrayBlock(nullptr, sizeof(T), n));
    size_ = capacity_ = n;
  }
  // Size grows by n. When it outgrows the capacity, the capacity becomes capacity + capacity / 4
  // + 32, or the new size if that is larger: a quarter more keeps repeated small additions to a
  // few reallocations, and the 32 keeps tiny arrays from reallocating at every step.
  void growBy(int32_t n) {
    int64_t newSize = int64_t{size_} + n;
    if (newSize < 0) newSize = 0;
    if (newSize > capacity_) {
      int64_t newCapacity = int64_t{capacity_} + capacity_ / 4 + 32;
      if (newSize > newCapacity) newCapacity = newSize;
      if (newCapacity > detail::maxArrayElements && newSize <= detail::maxArrayElements)
        newCapacity = detail::maxArrayElements;
      items_ = static_cast<T*>(detail::growArrayBlock(items_, sizeof(T), newCapacity));
      capacity_ = static_cast<int32_t>(newCapacity);
    }
    size_ = static_cast<int32_t>(newSize);
  }
  // Grows like growBy when n exceeds the capacity; a smaller size keeps the block.
  void setSize(int32_t n) {
    if (n > capacity_)
      growBy(n - size_);
    else
      size_ = n < 0 ? 0 : n;
  }
  void push(const T& value) {
    growBy(1);
    items_[size_ - 1] = value;
  }
  void pushByte(uint8_t value)
    requires(sizeof(T) == 1)
  {
    push(static_cast<T>(value));
  }
  // Becomes a copy of `other`.
  void assign(const GrowableArray& other) {
    if (this == &other) return;
    reset();
    setSize(other.size_);
    copyBytes(items_, other.items_, sizeof(T) * static_cast<size_t>(size_));
  }
  // Releases the block; size and capacity become 0.
  void reset() {
    heapRelease(items_);
    items_ = nullptr;
    size_ = capacity_ = 0;
  }

  T* items() { return items_; }
  const T* items() const { return items_; }
  int32_t size() const { return size_; }
  int32_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  T& operator[](int32_t i) { return items_[i]; }
  const T& operator[](int32_t i) const { return items_[i]; }
  T* begin() { return items_; }
  T* end() { return items_ + size_; }
  const T* begin() const { return items_; }
  const T* end() const { return items_ + size_; }

 private:
  T* items_ = nullptr;
  int32_t size_ = 0;
  int32_t capacity_ = 0;
};

}  // namespace yel
