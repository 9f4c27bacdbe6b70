#pragma once
// A growable byte buffer whose front can be split off without copying.
//
// Several BytesMut may share one heap block, each owning a disjoint range of it: split_to()
// hands the first n bytes to a new buffer and keeps the rest, so a reader can cut frames off
// its input buffer and keep reading behind them. When the rest needs room, the block is reused
// in place once no other buffer shares it, else the rest moves to a new block. Block sharing
// is counted atomically, so a split-off frame may move to another thread; one BytesMut itself
// is used by one thread at a time.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace qvb_common {

class BytesMut {
 public:
  BytesMut() noexcept = default;
  explicit BytesMut(std::size_t capacity);

  BytesMut(BytesMut&& other) noexcept;
  BytesMut& operator=(BytesMut&& other) noexcept;
  BytesMut(const BytesMut&) = delete;
  BytesMut& operator=(const BytesMut&) = delete;
  ~BytesMut();

  std::uint8_t* data() noexcept { return ptr_; }
  const std::uint8_t* data() const noexcept { return ptr_; }
  std::size_t size() const noexcept { return len_; }
  bool empty() const noexcept { return len_ == 0; }
  // Bytes this buffer can hold before it must grow.
  std::size_t capacity() const noexcept { return cap_; }
  std::size_t spare_capacity() const noexcept { return cap_ - len_; }

  std::uint8_t& operator[](std::size_t i) noexcept { return ptr_[i]; }
  std::uint8_t operator[](std::size_t i) const noexcept { return ptr_[i]; }
  std::span<std::uint8_t> bytes() noexcept { return {ptr_, len_}; }
  std::span<const std::uint8_t> bytes() const noexcept { return {ptr_, len_}; }
  std::string_view as_text() const noexcept {
    return {reinterpret_cast<const char*>(ptr_), len_};
  }
  std::vector<std::uint8_t> to_vector() const { return {ptr_, ptr_ + len_}; }

  // The free space behind the content, for a reader to fill; commit() then adds what it wrote.
  std::span<std::uint8_t> spare() noexcept { return {ptr_ + len_, cap_ - len_}; }
  void commit(std::size_t n);

  // Makes room for at least `additional` more bytes.
  void reserve(std::size_t additional);
  void append(std::span<const std::uint8_t> bytes);

  // Drops the first n bytes.
  void advance(std::size_t n);
  // Moves the first n bytes into a new buffer that shares this one's block.
  BytesMut split_to(std::size_t n);
  void clear() noexcept { len_ = 0; }

 private:
  struct Block {
    std::atomic<std::size_t> refs;
    std::size_t capacity;
    std::uint8_t* data() noexcept { return reinterpret_cast<std::uint8_t*>(this + 1); }
  };
  // Keeps the data behind the header 16-byte aligned.
  static_assert(sizeof(Block) % 16 == 0);

  BytesMut(Block* block, std::uint8_t* ptr, std::size_t len, std::size_t cap) noexcept
      : block_(block), ptr_(ptr), len_(len), cap_(cap) {}
  static Block* allocate(std::size_t capacity);
  static void release(Block* block) noexcept;
  bool unique() const noexcept;
  void grow(std::size_t additional);

  Block* block_ = nullptr;
  std::uint8_t* ptr_ = nullptr;
  std::size_t len_ = 0;
  std::size_t cap_ = 0;
};

}  // namespace qvb_common
