// A list that keeps its first N elements in place and takes an allocation only when it grows
// past them. For short lists made once per call (the grants of a call, the fields of a request).
#pragma once

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace mirel {

// T must be default-constructible and cheap to copy (views, pointers).
template <class T, std::size_t N>
class InlineVector {
 public:
  using value_type = T;

  void reserve(std::size_t n) {
    if (n > N) spilled_.reserve(n);
  }
  template <class... Args>
  void emplace_back(Args&&... args) {
    if (spilled_.empty() && size_ < N) {
      in_place_[size_++] = T(std::forward<Args>(args)...);
      return;
    }
    if (spilled_.empty()) {
      spilled_.reserve(2 * N);
      spilled_.assign(in_place_.begin(), in_place_.begin() + size_);
    }
    spilled_.emplace_back(std::forward<Args>(args)...);
    ++size_;
  }
  void push_back(const T& value) { emplace_back(value); }

  const T* data() const { return spilled_.empty() ? in_place_.data() : spilled_.data(); }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& operator[](std::size_t i) const { return data()[i]; }

 private:
  std::array<T, N> in_place_{};
  std::size_t size_ = 0;
  std::vector<T> spilled_;  // all of them, once there are more than N
};

}  // namespace mirel
