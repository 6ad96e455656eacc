// Header fields of custom-scheme requests and responses.
#pragma once

#include <atomic>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/header_name.hpp"
#include "base/inline_vector.hpp"

namespace mirel::platform {

// Header fields in arrival order; names as the engine gave them.
using Headers = std::vector<std::pair<std::string, std::string>>;

// A header whose name and value are constants of the program (static storage).
struct FixedHeader {
  const char* name;
  const char* value;
  friend bool operator==(const FixedHeader& a, const FixedHeader& b) {
    return std::string_view(a.name) == b.name && std::string_view(a.value) == b.value;
  }
};

// The header fields of one request, read-only once made. All names and values sit in one block
// shared by every copy, so a copy (into a call record, onto a worker) allocates nothing per field
// and the views it hands out stay valid as long as any copy lives.
class RequestHeaders {
 public:
  using Field = std::pair<std::string_view, std::string_view>;

  RequestHeaders() = default;
  RequestHeaders(std::initializer_list<Field> fields);
  explicit RequestHeaders(const Headers& fields);
  RequestHeaders(const RequestHeaders& other) noexcept : block_(other.block_), size_(other.size_) {
    if (block_) block_->holders.fetch_add(1, std::memory_order_relaxed);
  }
  RequestHeaders(RequestHeaders&& other) noexcept
      : block_(std::exchange(other.block_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  RequestHeaders& operator=(RequestHeaders other) noexcept {
    std::swap(block_, other.block_);
    std::swap(size_, other.size_);
    return *this;
  }
  ~RequestHeaders() { release(); }

  // Collects fields one at a time, then copies them into the list's block in one go. The text
  // that `add` is given must stay valid until `build`.
  class Builder {
   public:
    void reserve(std::size_t fields) { fields_.reserve(fields); }
    void add(std::string_view name, std::string_view value) { fields_.emplace_back(name, value); }
    RequestHeaders build() && {
      return RequestHeaders::make(std::span<const Field>(fields_.data(), fields_.size()));
    }

   private:
    InlineVector<Field, 24> fields_;  // a request from the engine has about a dozen
  };

  const Field* begin() const { return fields(); }
  const Field* end() const { return fields() + size_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const Field& operator[](std::size_t i) const { return fields()[i]; }

  // The value of the first field of that name, compared without regard to ASCII case.
  std::optional<std::string_view> find(std::string_view name) const;
  // The same list with the value of every field of that name (compared as `find` does) replaced,
  // or with the field added at the end when there is none.
  RequestHeaders with(std::string_view name, std::string_view value) const;
  Headers to_owned() const;

  friend bool operator==(const RequestHeaders& a, const RequestHeaders& b);

 private:
  // The list holding a copy of `fields`.
  static RequestHeaders make(std::span<const Field> fields);

  // One allocation: the count of lists that hold it, the fields, then the text they view.
  struct Block {
    std::atomic<std::size_t> holders;
  };
  static_assert(sizeof(Block) % alignof(Field) == 0);

  const Field* fields() const {
    return block_ ? reinterpret_cast<const Field*>(block_ + 1) : nullptr;
  }
  void release() noexcept {
    if (block_ && block_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      block_->~Block();
      ::operator delete(block_);
    }
  }

  Block* block_ = nullptr;
  std::size_t size_ = 0;
};

using mirel::header_name_equals;

}  // namespace mirel::platform
