#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace mirel {

// A growable byte buffer for large bodies (update archives). Large capacities are 2 MiB aligned
// and advised as transparent huge pages: filling hundreds of MiB page by page costs more in TLB
// misses and page faults than the network transfer itself on virtualised machines.
// Thread-safety: a plain value; one thread at a time. The bytes do not move unless the buffer
// grows beyond its capacity.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ByteBuffer(ByteBuffer&& other) noexcept { swap(other); }
  ByteBuffer& operator=(ByteBuffer&& other) noexcept {
    ByteBuffer(std::move(other)).swap(*this);
    return *this;
  }
  ~ByteBuffer();

  // Returns false when the memory cannot be had.
  bool reserve(std::size_t capacity);
  bool append(std::span<const unsigned char> bytes);
  // Writing in place: fill up to capacity() - size() bytes at spare(), then commit() them.
  unsigned char* spare() { return data_ + size_; }
  void commit(std::size_t count) { size_ += count; }

  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  std::span<const unsigned char> bytes() const { return {data_, size_}; }
  const unsigned char* begin() const { return data_; }
  const unsigned char* end() const { return data_ + size_; }

  void swap(ByteBuffer& other) noexcept;

 private:
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Maps the pages of [data, data + length) writable ahead of their first write, without changing
// any byte already there, so that another thread can take the kernel's zero-filling of fresh
// memory off the writer. Safe while another thread writes the same bytes. Advice only: returns
// false when the system cannot do it (the pages are then faulted in as they are written).
bool prefault_for_writing(unsigned char* data, std::size_t length);

}  // namespace mirel
