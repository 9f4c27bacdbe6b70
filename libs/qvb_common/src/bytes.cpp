#include "qvb_common/bytes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

namespace qvb_common {

namespace {
constexpr std::size_t kMinBlock = 64;
}

BytesMut::Block* BytesMut::allocate(std::size_t capacity) {
  if (capacity > std::numeric_limits<std::size_t>::max() - sizeof(Block))
    throw std::length_error("byte buffer too large");
  void* raw = ::operator new(sizeof(Block) + capacity);
  auto* block = ::new (raw) Block{};
  block->refs.store(1, std::memory_order_relaxed);
  block->capacity = capacity;
  return block;
}

void BytesMut::release(Block* block) noexcept {
  if (block == nullptr) return;
  if (block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    block->~Block();
    ::operator delete(static_cast<void*>(block));
  }
}

bool BytesMut::unique() const noexcept {
  return block_ != nullptr && block_->refs.load(std::memory_order_acquire) == 1;
}

BytesMut::BytesMut(std::size_t capacity) {
  if (capacity == 0) return;
  block_ = allocate(capacity);
  ptr_ = block_->data();
  cap_ = capacity;
}

BytesMut::BytesMut(BytesMut&& other) noexcept
    : block_(std::exchange(other.block_, nullptr)),
      ptr_(std::exchange(other.ptr_, nullptr)),
      len_(std::exchange(other.len_, 0)),
      cap_(std::exchange(other.cap_, 0)) {}

BytesMut& BytesMut::operator=(BytesMut&& other) noexcept {
  if (this != &other) {
    release(block_);
    block_ = std::exchange(other.block_, nullptr);
    ptr_ = std::exchange(other.ptr_, nullptr);
    len_ = std::exchange(other.len_, 0);
    cap_ = std::exchange(other.cap_, 0);
  }
  return *this;
}

BytesMut::~BytesMut() { release(block_); }

void BytesMut::commit(std::size_t n) {
  if (n > cap_ - len_) throw std::out_of_range("commit past the free space");
  len_ += n;
}

void BytesMut::reserve(std::size_t additional) {
  if (cap_ - len_ >= additional) return;
  grow(additional);
}

void BytesMut::grow(std::size_t additional) {
  if (additional > std::numeric_limits<std::size_t>::max() - len_)
    throw std::length_error("byte buffer too large");
  const std::size_t needed = len_ + additional;
  if (unique()) {
    // Nobody else looks at this block: slide the content back to its start when that
    // gives enough room, which is the common case once earlier frames were released.
    if (block_->capacity >= needed) {
      if (ptr_ != block_->data()) std::memmove(block_->data(), ptr_, len_);
      ptr_ = block_->data();
      cap_ = block_->capacity;
      return;
    }
  }
  std::size_t new_capacity = std::max(needed, kMinBlock);
  if (block_ != nullptr) {
    // Doubling keeps a reader that grows by a little at a time linear; a block still
    // shared with split-off frames is only replaced by one of the same size or the content's.
    const std::size_t base = unique() ? block_->capacity : std::max(block_->capacity / 2, len_);
    if (base <= std::numeric_limits<std::size_t>::max() / 2)
      new_capacity = std::max(new_capacity, base * 2);
  }
  Block* fresh = allocate(new_capacity);
  if (len_ != 0) std::memcpy(fresh->data(), ptr_, len_);
  release(block_);
  block_ = fresh;
  ptr_ = fresh->data();
  cap_ = new_capacity;
}

void BytesMut::append(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  reserve(bytes.size());
  std::memcpy(ptr_ + len_, bytes.data(), bytes.size());
  len_ += bytes.size();
}

void BytesMut::advance(std::size_t n) {
  if (n > len_) throw std::out_of_range("advance past the content");
  ptr_ += n;
  len_ -= n;
  cap_ -= n;
}

BytesMut BytesMut::split_to(std::size_t n) {
  if (n > len_) throw std::out_of_range("split past the content");
  if (n == 0) return BytesMut{};
  block_->refs.fetch_add(1, std::memory_order_relaxed);
  BytesMut head(block_, ptr_, n, n);
  ptr_ += n;
  len_ -= n;
  cap_ -= n;
  return head;
}

}  // namespace qvb_common
