#pragma once
// A flat open-addressing multimap from 64-bit hashes to item ids. The queue keeps its name and
// path indexes in it: no allocation per item and one contiguous table, so a queue of a million
// items stays quick to add to. Callers verify a hit against the item (hashes may collide).
#include <cstdint>
#include <string_view>
#include <vector>

namespace skylift {

class HashIndex {
 public:
  void Insert(uint64_t hash, uint64_t id);
  void Erase(uint64_t hash, uint64_t id);
  void Clear();
  // Calls f(id) for every id stored under hash; f returns true to stop.
  template <class F>
  void Visit(uint64_t hash, F&& f) const {
    if (slots_.empty()) return;
    const size_t mask = slots_.size() - 1;
    for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.id == kEmpty) return;
      if (s.id != kGone && s.hash == hash && f(s.id)) return;
    }
  }

 private:
  static constexpr uint64_t kEmpty = 0;  // ids start at 1
  static constexpr uint64_t kGone = UINT64_MAX;
  struct Slot {
    uint64_t hash = 0;
    uint64_t id = kEmpty;
  };
  void Rebuild(size_t capacity);
  std::vector<Slot> slots_;
  size_t used_ = 0;  // live and gone slots
  size_t live_ = 0;
};

// FNV-1a over the parts, as if they were one string.
class TextHash {
 public:
  TextHash& Add(std::string_view s) {
    for (unsigned char c : s) h_ = (h_ ^ c) * 1099511628211ull;
    return *this;
  }
  uint64_t Value() const { return h_ ^ (h_ >> 29); }

 private:
  uint64_t h_ = 1469598103934665603ull;
};

}  // namespace skylift
