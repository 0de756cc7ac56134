// Marks: comparable tags attached to values (the engine uses only "Sensitive").
// Used by Value, by the redaction code and by every function that strips or carries marks.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace value {

// A mark is identified by a namespace and a name; two marks are the same mark
// when both are equal. GoString() is "namespace.name".
class Mark {
 public:
  Mark(std::string ns, std::string name) : ns_(std::move(ns)), name_(std::move(name)) {}

  // The one mark the engine uses: "Sensitive" in namespace "lang".
  static const Mark& Sensitive();

  const std::string& Namespace() const { return ns_; }
  const std::string& Name() const { return name_; }
  std::string GoString() const { return ns_ + "." + name_; }

  friend bool operator==(const Mark& a, const Mark& b) { return a.ns_ == b.ns_ && a.name_ == b.name_; }
  friend bool operator<(const Mark& a, const Mark& b) {
    return a.ns_ != b.ns_ ? a.ns_ < b.ns_ : a.name_ < b.name_;
  }

 private:
  std::string ns_;
  std::string name_;
};

// An immutable, sorted set of marks. The empty set costs nothing (no
// allocation); copies share the representation.
class MarkSet {
 public:
  MarkSet() = default;
  MarkSet(std::initializer_list<Mark> marks);
  explicit MarkSet(std::vector<Mark> marks);

  bool Empty() const { return rep_ == nullptr; }
  size_t Size() const { return rep_ ? rep_->size() : 0; }
  bool Has(const Mark& m) const;
  // Marks in ascending order.
  const std::vector<Mark>& Items() const;

  MarkSet Union(const MarkSet& other) const;
  MarkSet With(const Mark& m) const;
  MarkSet Without(const Mark& m) const;

  friend bool operator==(const MarkSet& a, const MarkSet& b);
  // "{lang.Sensitive, ...}" for debugging.
  std::string GoString() const;

 private:
  std::shared_ptr<const std::vector<Mark>> rep_;  // null when empty
};

}  // namespace value
