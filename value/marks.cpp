/*
 * Implements an immutable set of marks with shared storage. A MarkSet points at a sorted,
 * duplicate-free vector, or at nothing when empty, and the operations hand back an existing set
 * where the result would equal it, allocating a new one otherwise. The vector constructor sets up
 * the order that Has and Union depend on.
 */
#include "value/marks.h"

#include <algorithm>

namespace value {

const Mark& Mark::Sensitive() {
  static const Mark m("lang", "Sensitive");
  return m;
}

namespace {
const std::vector<Mark>& emptyMarks() {
  static const std::vector<Mark> e;
  return e;
}
}  // namespace

MarkSet::MarkSet(std::initializer_list<Mark> marks) : MarkSet(std::vector<Mark>(marks)) {}

MarkSet::MarkSet(std::vector<Mark> marks) {
  if (marks.empty()) return;
  std::sort(marks.begin(), marks.end());
  marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
  rep_ = std::make_shared<const std::vector<Mark>>(std::move(marks));
}

bool MarkSet::Has(const Mark& m) const {
  if (!rep_) return false;
  return std::binary_search(rep_->begin(), rep_->end(), m);
}

const std::vector<Mark>& MarkSet::Items() const { return rep_ ? *rep_ : emptyMarks(); }

MarkSet MarkSet::Union(const MarkSet& other) const {
  if (!other.rep_ || rep_ == other.rep_) return *this;
  if (!rep_) return other;
  std::vector<Mark> out;
  std::set_union(rep_->begin(), rep_->end(), other.rep_->begin(), other.rep_->end(), std::back_inserter(out));
  // The union contains both inputs, so an equal size means an equal set and the existing storage
  // can be shared: {a, b} with {b} gives 2 marks and returns this set.
  if (out.size() == rep_->size()) return *this;
  if (out.size() == other.rep_->size()) return other;
  MarkSet r;
  r.rep_ = std::make_shared<const std::vector<Mark>>(std::move(out));
  return r;
}

MarkSet MarkSet::With(const Mark& m) const {
  if (Has(m)) return *this;
  std::vector<Mark> v = Items();
  v.push_back(m);
  return MarkSet(std::move(v));
}

MarkSet MarkSet::Without(const Mark& m) const {
  if (!Has(m)) return *this;
  std::vector<Mark> v;
  for (const auto& x : *rep_) {
    if (!(x == m)) v.push_back(x);
  }
  // Removing the last mark passes an empty vector, which leaves rep_ null as Empty() requires.
  return MarkSet(std::move(v));
}

bool operator==(const MarkSet& a, const MarkSet& b) {
  if (a.rep_ == b.rep_) return true;
  return a.Items() == b.Items();
}

std::string MarkSet::GoString() const {
  std::string s = "{";
  for (size_t i = 0; i < Size(); i++) {
    if (i) s += ", ";
    s += Items()[i].GoString();
  }
  return s + "}";
}

}  // namespace value
