/*
 * Manages the memory behind ByteBuffer: growing, appending, swapping, and faulting pages in early.
 * append grows through reserve, which gets new memory, copies the filled part and only then frees
 * the old block, so a failed allocation leaves the contents untouched.
 */
#include "base/byte_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <utility>

namespace mirel {
namespace {

constexpr std::size_t kHugePage = 2u << 20;

unsigned char* allocate(std::size_t capacity) {
  if (capacity < kHugePage) return static_cast<unsigned char*>(std::malloc(capacity));
  // aligned_alloc wants a multiple of the alignment: 3 MiB becomes 4 MiB. Near SIZE_MAX the
  // addition wraps and the result comes out smaller than the request, which the next check
  // catches. Blocks from either branch can be released with free.
  const std::size_t rounded = (capacity + kHugePage - 1) / kHugePage * kHugePage;
  if (rounded < capacity) return nullptr;
  void* p = std::aligned_alloc(kHugePage, rounded);
#ifdef MADV_HUGEPAGE
  if (p) ::madvise(p, rounded, MADV_HUGEPAGE);  // advice only: failure changes nothing
#endif
  return static_cast<unsigned char*>(p);
}

}  // namespace

ByteBuffer::~ByteBuffer() {
  std::free(data_);
}

bool ByteBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return true;
  unsigned char* fresh = allocate(capacity);
  if (!fresh) return false;
  if (size_ > 0) std::memcpy(fresh, data_, size_);
  std::free(data_);
  data_ = fresh;
  capacity_ = capacity;
  return true;
}

bool ByteBuffer::append(std::span<const unsigned char> bytes) {
  if (bytes.empty()) return true;
  if (bytes.size() > SIZE_MAX - size_) return false;
  const std::size_t needed = size_ + bytes.size();
  if (needed > capacity_) {
    // Doubling keeps repeated small appends cheap. With 4 bytes held in a capacity of 4, adding 10
    // needs 14, more than the doubled 8, so 14 is reserved.
    std::size_t grown = capacity_ > SIZE_MAX / 2 ? SIZE_MAX : capacity_ * 2;
    if (!reserve(grown > needed ? grown : needed)) return false;
  }
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ = needed;
  return true;
}

bool prefault_for_writing(unsigned char* data, std::size_t length) {
#ifdef MADV_POPULATE_WRITE
  // madvise starts at a page boundary and takes whole pages; populating changes no byte, so
  // the parts of the first and last pages outside the range are safe to include.
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // Rounded down to the page start: with 4096-byte pages, address 10000 becomes 8192.
  auto first = reinterpret_cast<std::uintptr_t>(data) / page * page;
  auto last = reinterpret_cast<std::uintptr_t>(data) + length;
  if (last <= first) return true;
  return ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE) == 0;
#else
  (void)data;
  (void)length;
  return false;
#endif
}

// Move construction swaps with an empty buffer, so the source ends up empty and each block keeps
// one owner.
void ByteBuffer::swap(ByteBuffer& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
}

}  // namespace mirel
