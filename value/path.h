// Path: a route into a value through attribute and index steps, with deep
// walks and transforms. Used by marks-with-paths, conversion errors and codecs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "value/marks.h"
#include "value/value.h"

namespace value {

struct PathError;
template <typename T, typename E>
class Expected;

// One step: `.name` on an object, or `[key]` on a list, tuple, map or set
// (a number key for sequences, a string key for maps, the element for sets).
class PathStep {
 public:
  static PathStep Attr(std::string name);
  static PathStep Index(Value key);

  bool IsAttr() const { return isAttr_; }
  const std::string& Name() const { return name_; }  // attribute steps
  const Value& Key() const { return key_; }          // index steps

  // The step applied to `v` (GetAttr or Index); an error names the step.
  Expected<Value, PathError> Apply(const Value& v) const;
  bool Equals(const PathStep& o) const;
  // ".name" or "[0]" / "[\"key\"]".
  std::string GoString() const;

 private:
  PathStep(bool isAttr, std::string name, Value key)
      : isAttr_(isAttr), name_(std::move(name)), key_(std::move(key)) {}
  bool isAttr_;
  std::string name_;
  Value key_;
};

class Path {
 public:
  Path() = default;
  explicit Path(std::vector<PathStep> steps) : steps_(std::move(steps)) {}

  const std::vector<PathStep>& Steps() const { return steps_; }
  bool Empty() const { return steps_.empty(); }
  size_t Size() const { return steps_.size(); }
  // New paths with one more step.
  Path GetAttr(std::string name) const;
  Path Index(Value key) const;
  Path IndexInt(int64_t i) const;
  Path IndexString(std::string key) const;
  void Push(PathStep step) { steps_.push_back(std::move(step)); }
  void Pop() { steps_.pop_back(); }

  // Follows every step from `root`; fails at the first step that does not apply.
  Expected<Value, PathError> Apply(const Value& root) const;
  bool Equals(const Path& o) const;
  // Human form used in error messages: `attribute "a"`, `element 0`,
  // `key "k"` joined by ": "... see PathError::Error.
  std::string Describe() const;
  std::string GoString() const;

 private:
  std::vector<PathStep> steps_;
};

// Marks found at one path of a value.
struct PathValueMarks {
  Path path;
  MarkSet marks;
};

// Visits `v` and every nested value depth-first, parents before children
// (lists, tuples by index; maps, objects by key; sets in set order). The
// callback returns false to skip the children of that value. Marks of a value
// are visible on the visited value; children are visited unmarked by it.
void Walk(const Value& v, const std::function<bool(const Path&, const Value&)>& fn);

// Rebuilds `v` bottom-up: each nested value is replaced by fn(path, value)
// after its children have been transformed. Unknown and null values have no
// children. Marks of rebuilt collections are kept. When the new elements of a
// list or set no longer share one type the result is a tuple, and a map whose
// elements diverge becomes an object (a renderer replacing unknowns by text
// needs exactly that).
Expected<Value, PathError> Transform(
    const Value& v, const std::function<Expected<Value, PathError>(const Path&, const Value&)>& fn);

}  // namespace value
