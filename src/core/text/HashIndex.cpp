#include "text/HashIndex.h"

namespace skylift {

void HashIndex::Rebuild(size_t capacity) {
  std::vector<Slot> old;
  old.swap(slots_);
  slots_.assign(capacity, Slot{});
  used_ = live_ = 0;
  for (const Slot& s : old)
    if (s.id != kEmpty && s.id != kGone) Insert(s.hash, s.id);
}

void HashIndex::Insert(uint64_t hash, uint64_t id) {
  // Keep the table at most three quarters full, counting removed slots.
  if ((used_ + 1) * 4 > slots_.size() * 3) {
    size_t capacity = slots_.empty() ? 64 : slots_.size();
    while ((live_ + 1) * 2 > capacity) capacity *= 2;
    Rebuild(capacity);
  }
  const size_t mask = slots_.size() - 1;
  for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (s.id == kEmpty || s.id == kGone) {
      if (s.id == kEmpty) ++used_;
      s.hash = hash;
      s.id = id;
      ++live_;
      return;
    }
  }
}

void HashIndex::Erase(uint64_t hash, uint64_t id) {
  if (slots_.empty()) return;
  const size_t mask = slots_.size() - 1;
  for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (s.id == kEmpty) return;
    if (s.id == id && s.hash == hash) {
      s.id = kGone;
      --live_;
      return;
    }
  }
}

void HashIndex::Clear() {
  slots_.clear();
  used_ = live_ = 0;
}

}  // namespace skylift
