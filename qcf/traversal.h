// Traversal and its steps: a static reference such as attrs.tags["env"], and
// how it resolves against an EvalContext or a value. Used by expressions,
// reference parsing and dependency analysis.
#pragma once

#include <memory>
#include <string>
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

// Attribute access `.name`.
struct TraverseAttr {
  std::string Name;
  Range SrcRange;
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
TraversalResult GetAttr(const value::Value& val, std::string_view name, const Range& subject);
TraversalResult Index(const value::Value& collection, const value::Value& key, const Range& subject);

}  // namespace qcf
