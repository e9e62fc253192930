// top_k.h - the best k of a stream of (score, index) entries, by selection:
// a bounded heap whose front is the worst entry kept, so an entry costs one
// comparison unless it enters the k best (then log k).
//
// The order: higher score first, then identifier (ascending bytes), then
// gallery index. k = 0 keeps every entry.
#ifndef R7Q_SRC_SEARCH_TOP_K_H
#define R7Q_SRC_SEARCH_TOP_K_H

#include <algorithm>
#include <cstddef>
#include <vector>

#include "search/gallery_impl.h"

namespace r7q {
namespace detail {

struct Entry {
  float score;
  std::size_t index;
};

// a ranks before b.
struct RanksBefore {
  const Gallery::Impl* gallery;
  bool operator()(const Entry& a, const Entry& b) const noexcept {
    if (a.score != b.score) return a.score > b.score;
    const int c = gallery->Id(a.index).compare(gallery->Id(b.index));
    if (c != 0) return c < 0;
    return a.index < b.index;
  }
};

class TopK {
 public:
  TopK(const Gallery::Impl* gallery, std::size_t k) : before_{gallery}, k_(k) {
    if (k_ > 0) entries_.reserve(k_);
  }
  void Offer(const Entry& e) {
    if (k_ == 0 || entries_.size() < k_) {
      entries_.push_back(e);
      if (k_ > 0) std::push_heap(entries_.begin(), entries_.end(), before_);
    } else if (before_(e, entries_.front())) {
      std::pop_heap(entries_.begin(), entries_.end(), before_);
      entries_.back() = e;
      std::push_heap(entries_.begin(), entries_.end(), before_);
    }
  }
  void Merge(const TopK& other) {
    for (const Entry& e : other.entries_) Offer(e);
  }
  void Clear() { entries_.clear(); }
  bool Empty() const { return entries_.empty(); }
  // The entries kept, best first (the heap is used up).
  std::vector<Entry>& Ranked() {
    std::sort(entries_.begin(), entries_.end(), before_);
    return entries_;
  }

 private:
  RanksBefore before_;
  std::size_t k_;
  std::vector<Entry> entries_;
};

}  // namespace detail
}  // namespace r7q

#endif
