#pragma once
// A hashed view of an option map, for reads that must not pay for tree walks and string
// comparisons on every call. It points into the map it was built from, so it is rebuilt under
// the same write lock as every change of that map and read under the same read lock.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qvb_common::config::detail {

namespace option_key {

inline std::uint64_t load64(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}
inline std::uint64_t load32(const char* p) {
  std::uint32_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The bytes of a text that a word loop leaves over after `done` bytes, read as whole
// (overlapping) words, never assembled byte by byte, so no load waits on a run of narrow stores.
inline std::uint64_t tail_word(std::string_view text, std::size_t done) {
  const char* p = text.data();
  const std::size_t n = text.size();
  if (n >= 8) return load64(p + n - 8);
  const std::size_t left = n - done;
  if (left >= 4) return load32(p) | (load32(p + n - 4) << 32);
  return std::uint64_t{static_cast<unsigned char>(p[0])} |
         std::uint64_t{static_cast<unsigned char>(p[left / 2])} << 8 |
         std::uint64_t{static_cast<unsigned char>(p[left - 1])} << 16;
}

// Keys are short texts; a word-at-a-time mix inlined at the caller costs a fraction of a call
// into the library's byte hash.
inline std::uint64_t hash(std::string_view key) {
  auto mix = [](std::uint64_t h, std::uint64_t word) {
    h = (h ^ word) * 0xbf58476d1ce4e5b9ULL;
    return h ^ (h >> 31);
  };
  std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ key.size();
  std::size_t i = 0;
  for (; i + 8 <= key.size(); i += 8) h = mix(h, load64(key.data() + i));
  if (i < key.size()) h = mix(h, tail_word(key, i));
  // The table takes the low bits; fold the well-mixed high half into them.
  h *= 0x94d049bb133111ebULL;
  return h ^ (h >> 32);
}

// Byte equality of two texts, word by word in the same way, without a call out of line.
inline bool equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  std::size_t i = 0;
  for (; i + 8 <= a.size(); i += 8)
    if (load64(a.data() + i) != load64(b.data() + i)) return false;
  return i == a.size() || tail_word(a, i) == tail_word(b, i);
}

}  // namespace option_key

// A key hashed once, so a layered read probes all its layers without hashing again.
struct OptionKey {
  explicit OptionKey(std::string_view key) : text(key), hash(option_key::hash(key)) {}
  std::string_view text;
  std::uint64_t hash;
};

class OptionIndex {
 public:
  void rebuild(const std::map<std::string, std::string>& values) {
    slots_.assign(std::bit_ceil(values.size() * 2 + 1), Slot{});
    for (const auto& [key, value] : values) {
      const OptionKey k(key);
      slots_[free_slot(k)] = {k.hash, key, &value};
    }
  }

  // The value under `key`, or nullptr; valid while the map is neither changed nor destroyed.
  const std::string* find(const OptionKey& key) const {
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = key.hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.value == nullptr) return nullptr;
      if (slot.hash == key.hash && option_key::equal(slot.key, key.text)) return slot.value;
    }
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::string_view key;
    const std::string* value = nullptr;  // nullptr: empty slot
  };

  std::size_t free_slot(const OptionKey& key) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = key.hash & mask;
    while (slots_[i].value != nullptr) i = (i + 1) & mask;
    return i;
  }

  // Open addressing with linear probing, at most half full so that every probe ends.
  std::vector<Slot> slots_;
};

}  // namespace qvb_common::config::detail
