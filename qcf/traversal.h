// Traversal and its steps: a static reference such as attrs.tags["env"], and
// how it resolves against an EvalContext or a value. Used by expressions,
// reference parsing and dependency analysis.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qcf/diagnostic.h"
#include "qcf/eval_context.h"
#include "qcf/range.h"
#include "value/value.h"

namespace qcf {

class Traversal;
using TraversalResult = std::pair<value::Value, Diagnostics>;

// The root variable name.
struct TraverseRoot {
  std::string Name;
  Range SrcRange;
  Range SourceRange() const { return SrcRange; }
  TraversalResult TraversalStep(const value::Value& val) const;  // contract violation
};

// Where an attribute sat in the last object type a step met. Evaluations of
// one tree meet the same types again and again, and a checked guess is
// cheaper than a search by name; a wrong guess only costs the search. Shared
// by concurrent evaluations (relaxed atomics: any stored index is a valid guess).
class AttrIndexHint {
 public:
  AttrIndexHint() = default;
  AttrIndexHint(const AttrIndexHint& o) noexcept : idx_(o.idx_.load(std::memory_order_relaxed)) {}
  AttrIndexHint& operator=(const AttrIndexHint& o) noexcept {
    idx_.store(o.idx_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
  }
  // Index of `name` in the object type `t`, or -1 (as Type::AttributeIndex).
  int Find(const value::Type& t, std::string_view name) const;

 private:
  mutable std::atomic<int> idx_{-1};
};

// Attribute access `.name`.
struct TraverseAttr {
  TraverseAttr() = default;
  TraverseAttr(std::string name, Range range) : Name(std::move(name)), SrcRange(std::move(range)) {}

  std::string Name;
  Range SrcRange;
  AttrIndexHint Hint;
  Range SourceRange() const { return SrcRange; }
  TraversalResult TraversalStep(const value::Value& val) const;
};

// Index access `[key]` (also the legacy form `.0`); Key is a known,
// non-null string or number.
struct TraverseIndex {
  value::Value Key;
  Range SrcRange;
  Range SourceRange() const { return SrcRange; }
  TraversalResult TraversalStep(const value::Value& val) const;
};

// Declared for completeness; no parser produces it.
struct TraverseSplat {
  std::shared_ptr<const Traversal> Each;
  Range SrcRange;
  Range SourceRange() const { return SrcRange; }
  TraversalResult TraversalStep(const value::Value& val) const;  // contract violation
};

using Traverser = std::variant<TraverseRoot, TraverseAttr, TraverseIndex, TraverseSplat>;

Range SourceRange(const Traverser& step);
TraversalResult TraversalStep(const Traverser& step, const value::Value& val);

struct TraversalSplit;

// An ordered list of steps; absolute when the first step is a TraverseRoot.
class Traversal {
 public:
  Traversal() = default;
  explicit Traversal(std::vector<Traverser> steps) : Steps(std::move(steps)) {}

  std::vector<Traverser> Steps;

  bool IsRelative() const;
  const std::string& RootName() const;
  TraversalSplit SimpleSplit() const;
  Range SourceRange() const;
  // Resolves an absolute traversal against the context chain (ctx may be null).
  TraversalResult TraverseAbs(const EvalContext* ctx) const;
  // Applies a relative traversal to `val`.
  TraversalResult TraverseRel(const value::Value& val) const;

  bool empty() const { return Steps.empty(); }
  size_t size() const { return Steps.size(); }
};

struct TraversalSplit {
  Traversal Abs;  // the root step alone
  Traversal Rel;  // every further step

  TraversalResult TraverseAbs(const EvalContext* ctx) const { return Abs.TraverseAbs(ctx); }
  TraversalResult TraverseRel(const value::Value& val) const { return Rel.TraverseRel(val); }
  TraversalResult Traverse(const EvalContext* ctx) const;
  const std::string& RootName() const { return Abs.RootName(); }
  Traversal Join() const;
};

// Attribute access and indexing with their shared diagnostics; failures
// yield the dynamic unknown and one error with the given subject.
TraversalResult GetAttr(const value::Value& val, std::string_view name, const Range& subject,
                        const AttrIndexHint* hint = nullptr);
TraversalResult Index(const value::Value& collection, const value::Value& key, const Range& subject);

}  // namespace qcf
