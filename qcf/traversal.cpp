/*
 * Follows references such as a.b[0] through values. An absolute traversal starts by looking up its
 * root name in the chain of evaluation contexts; the remaining steps are then applied in order,
 * each to the result of the one before. Attribute and index steps end in GetAttr and Index, which
 * choose by the type of the value and pass on its marks. User mistakes come back as diagnostics
 * with a dynamic value, while calling a method on the wrong kind of traversal aborts.
 */
#include "qcf/traversal.h"

#include <vector>

#include "common/status.h"
#include "qcf/didyoumean.h"
#include "qcf/messages.h"
#include "common/textfmt.h"
#include "value/convert.h"

namespace qcf {
namespace {

using common::Sprintf;
using value::Value;

// The dynamic value stands in for the missing result, so callers have a value to carry along
// beside the error.
TraversalResult failure(std::string_view summary, std::string detail, const Range& subject) {
  Diagnostics diags;
  diags.Append(NewError(std::string(summary), std::move(detail), subject));
  return {value::DynamicVal(), std::move(diags)};
}

TraversalResult ok(Value v) { return {std::move(v), Diagnostics()}; }

// Applies steps[first..] to `val`; the steps are read in place, never copied
// (each holds ranges, and evaluation traverses on every reference).
TraversalResult traverseFrom(const std::vector<Traverser>& steps, size_t first, const Value& val) {
  Value current = val;
  Diagnostics diags;
  for (size_t i = first; i < steps.size(); ++i) {
    auto [next, stepDiags] = TraversalStep(steps[i], current);
    if (!stepDiags.empty()) {
      // Warnings are gathered and the walk goes on; an error stops it, and the warnings collected
      // so far are returned with it.
      const bool failed = stepDiags.HasErrors();
      diags.Extend(stepDiags);
      if (failed) return {value::DynamicVal(), std::move(diags)};
    }
    current = std::move(next);
  }
  return {std::move(current), std::move(diags)};
}

}  // namespace

// A root has no value to step from. TraverseAbs resolves it by name and starts stepping at index
// 1, so this is reached only by misuse.
TraversalResult TraverseRoot::TraversalStep(const Value&) const {
  common::Abort("Cannot traverse an absolute traversal");
}

// Remembers where the attribute was found last time and tries that place first. The guess is
// checked against both the size and the name, so a hint left by another object type costs only a
// full lookup. Relaxed ordering is enough because the index is verified on each use and guards no
// other data.
int AttrIndexHint::Find(const value::Type& t, std::string_view name) const {
  const auto& attrs = t.AttributeTypes();
  const int guess = idx_.load(std::memory_order_relaxed);
  if (guess >= 0 && static_cast<size_t>(guess) < attrs.size() && attrs[static_cast<size_t>(guess)].first == name) {
    return guess;
  }
  const int idx = t.AttributeIndex(name);
  // A miss is not stored, so an earlier hint survives it.
  if (idx >= 0) idx_.store(idx, std::memory_order_relaxed);
  return idx;
}

// The hint belongs to the step, so evaluating the same reference again can skip the attribute
// search.
TraversalResult TraverseAttr::TraversalStep(const Value& val) const { return GetAttr(val, Name, SrcRange, &Hint); }

TraversalResult TraverseIndex::TraversalStep(const Value& val) const { return Index(val, Key, SrcRange); }

TraversalResult TraverseSplat::TraversalStep(const Value&) const {
  common::Abort("TraverseSplat not yet implemented");
}

Range SourceRange(const Traverser& step) {
  return std::visit([](const auto& s) { return s.SourceRange(); }, step);
}

TraversalResult TraversalStep(const Traverser& step, const Value& val) {
  return std::visit([&](const auto& s) { return s.TraversalStep(val); }, step);
}

bool Traversal::IsRelative() const {
  // An empty traversal counts as relative, which also keeps Steps.front() from being read on an
  // empty list in the methods that require an absolute one.
  return Steps.empty() || !std::holds_alternative<TraverseRoot>(Steps.front());
}

const std::string& Traversal::RootName() const {
  if (IsRelative()) common::Abort("can't use RootName on a relative traversal");
  return std::get<TraverseRoot>(Steps.front()).Name;
}

// For a.b.c, Abs holds a and Rel holds b.c; Join puts them back together. Rel is empty when the
// root is the only step.
TraversalSplit Traversal::SimpleSplit() const {
  if (IsRelative()) common::Abort("can't use SimpleSplit on a relative traversal");
  TraversalSplit split;
  split.Abs.Steps.push_back(Steps.front());
  split.Rel.Steps.assign(Steps.begin() + 1, Steps.end());
  return split;
}

Range Traversal::SourceRange() const {
  if (Steps.empty()) return Range{};
  return RangeBetween(qcf::SourceRange(Steps.front()), qcf::SourceRange(Steps.back()));
}

TraversalResult Traversal::TraverseAbs(const EvalContext* ctx) const {
  if (IsRelative()) common::Abort("can't use TraverseAbs on a relative traversal");
  const auto& root = std::get<TraverseRoot>(Steps.front());
  bool sawVariables = false;
  // Scopes are searched from the innermost outwards, and the first one with the name decides. If a
  // later step then fails, outer scopes are not tried.
  for (const EvalContext* c = ctx; c != nullptr; c = c->Parent()) {
    if (!c->Variables) continue;
    sawVariables = true;
    auto it = c->Variables->find(root.Name);
    if (it == c->Variables->end()) continue;
    return traverseFrom(Steps, 1, it->second);
  }
  // Without a variable table in any scope, or with a null context, variables are not allowed at
  // all. A table that is present but empty leads to the unknown-variable error instead.
  if (!sawVariables) {
    return failure(msg::kVariablesNotAllowed.summary, std::string(msg::kVariablesNotAllowed.detail), root.SrcRange);
  }
  std::vector<std::string> names;
  for (const EvalContext* c = ctx; c != nullptr; c = c->Parent()) {
    if (!c->Variables) continue;
    // Names from all scopes are candidates for the suggestion; a shadowed name appears more than
    // once.
    for (const auto& [name, v] : *c->Variables) names.push_back(name);
  }
  std::string suggestion = NameSuggestion(root.Name, names);
  std::string hint = suggestion.empty() ? std::string() : Sprintf(msg::kDidYouMean, suggestion);
  return failure(msg::kUnknownVariable.summary, Sprintf(msg::kUnknownVariable.detail, root.Name, hint),
                 root.SrcRange);
}

TraversalResult Traversal::TraverseRel(const Value& val) const {
  if (!IsRelative()) common::Abort("can't use TraverseRel on an absolute traversal");
  return traverseFrom(Steps, 0, val);
}

TraversalResult TraversalSplit::Traverse(const EvalContext* ctx) const {
  auto [v, diags] = TraverseAbs(ctx);
  if (diags.HasErrors()) return {value::DynamicVal(), std::move(diags)};
  auto [result, relDiags] = TraverseRel(v);
  diags.Extend(relDiags);
  return {std::move(result), std::move(diags)};
}

Traversal TraversalSplit::Join() const {
  if (Abs.IsRelative()) common::Abort("first argument to TraversalJoin must be absolute");
  if (!Rel.IsRelative()) common::Abort("second argument to TraversalJoin must be relative");
  Traversal joined = Abs;
  joined.Steps.insert(joined.Steps.end(), Rel.Steps.begin(), Rel.Steps.end());
  return joined;
}

// Reads an attribute of an object or an element of a map by name. Null is rejected before the type
// is looked at; unknown values still give a result, typed as closely as the container's type
// allows. The hint may be null, in which case the type is searched directly.
TraversalResult GetAttr(const Value& val, std::string_view name, const Range& subject, const AttrIndexHint* hint) {
  if (val.IsNull()) return failure(msg::kAttrOfNull.summary, std::string(msg::kAttrOfNull.detail), subject);
  const value::Type& ty = val.Type();
  if (ty.IsObjectType()) {
    const int idx = hint != nullptr ? hint->Find(ty, name) : ty.AttributeIndex(name);
    if (idx < 0) {
      return failure(msg::kUnsupportedAttribute.summary, Sprintf(msg::kUnsupportedAttribute.detail, name), subject);
    }
    // One index serves both the type's attribute list and the value's elements, so the two must be
    // in the same order.
    const value::Type& attrType = ty.AttributeTypes()[static_cast<size_t>(idx)].second;
    // The type alone proves that the attribute exists, so an unknown object still yields an
    // unknown of the attribute's own type.
    if (!val.IsKnown()) return ok(value::UnknownVal(attrType).WithMarks(val.Marks()));
    return ok(val.Elements()[static_cast<size_t>(idx)].WithMarks(val.Marks()));
  }
  if (ty.IsMapType()) {
    // Whether the key exists cannot be told for an unknown map, so no error is raised and the
    // element type is kept.
    if (!val.IsKnown()) return ok(value::UnknownVal(ty.ElementType()).WithMarks(val.Marks()));
    Value key = value::StringVal(name);
    Value has = val.HasIndex(key).Unmarked();
    if (has.IsKnown() && !has.IsNull() && has.True()) return ok(val.Index(key));
    return failure(msg::kMissingMapElement.summary, Sprintf(msg::kMissingMapElement.detail, name), subject);
  }
  if (ty.IsDynamic()) return ok(value::DynamicVal().WithMarks(val.Marks()));

  std::string detail;
  // The remaining types have no attributes. The choice below only picks the most helpful message,
  // for example when the name belongs to the objects inside a list.
  if (ty.IsListType() && ty.ElementType().IsObjectType()) {
    detail = ty.ElementType().HasAttribute(name) ? Sprintf(msg::kAttrListOfObjectsNamed, name)
                                                 : std::string(msg::kAttrListOfObjects);
  } else if (ty.IsSetType() && ty.ElementType().IsObjectType()) {
    detail = msg::kAttrSetOfObjects;
  } else if (ty.IsPrimitive()) {
    detail = Sprintf(msg::kAttrPrimitive, ty.FriendlyName());
  } else {
    detail = msg::kNoAttributes;
  }
  return failure(msg::kUnsupportedAttribute.summary, std::move(detail), subject);
}

// Looks up an element by key. Lists, tuples and maps share one path, objects use the key as an
// attribute name, and sets and other types are refused with separate messages.
TraversalResult Index(const Value& collection, const Value& key, const Range& subject) {
  if (collection.IsNull()) return failure(msg::kIndexNull.summary, std::string(msg::kIndexNull.detail), subject);
  if (key.IsNull()) return failure(msg::kInvalidIndex, std::string(msg::kNullKey), subject);
  const value::Type& ty = collection.Type();
  // With either type still undecided, neither the key's type nor its presence can be checked, so
  // the answer is left open.
  if (key.Type().IsDynamic() || ty.IsDynamic()) return ok(value::DynamicVal().WithMarks(collection.Marks()));

  if (ty.IsListType() || ty.IsTupleType() || ty.IsMapType()) {
    const value::Type& want = ty.IsMapType() ? value::Type::String() : value::Type::Number();
    auto converted = value::Convert(key, want);
    if (!converted.ok()) {
      return failure(msg::kInvalidIndex, Sprintf(msg::kKeyConversion, converted.error().Error()), subject);
    }
    const Value& k = converted.value();
    Value has = collection.HasIndex(k).Unmarked();
    if (!has.IsKnown()) {
      // Tuple elements may each have a different type, so an undecided tuple lookup is dynamic;
      // lists and maps have one element type to give.
      Value unknown = ty.IsTupleType() ? value::DynamicVal() : value::UnknownVal(ty.ElementType());
      return ok(unknown.WithMarks(collection.Marks()));
    }
    if (!has.IsNull() && has.True()) return ok(collection.Index(k));

    std::string_view detail = msg::kIndexMissing;
    // Picks the reason a numeric key failed. With length 3, key 1.5 is fractional, -1 is negative
    // and 3 is beyond the end; with length 0, key 0 reports an empty collection. An infinite key
    // skips the fractional case and is judged by its sign or the length.
    if (!ty.IsMapType() && k.IsKnown() && !k.IsNull()) {
      const value::Number& n = k.AsNumber();
      Value length = collection.Length();
      if (!n.IsInteger() && !n.IsInf()) {
        detail = msg::kIndexFractional;
      } else if (n.IsNegative()) {
        // A marked or unknown length is not compared, so such a case keeps the general message.
        detail = msg::kIndexNegative;
      } else if (length.IsKnown() && !length.IsMarked() && n.Compare(length.AsNumber()) >= 0) {
        detail = length.AsNumber().IsZero() ? msg::kIndexEmpty : msg::kIndexBeyond;
      }
    }
    return failure(msg::kInvalidIndex, std::string(detail), subject);
  }

  if (ty.IsObjectType()) {
    // Noted before the conversion to a string, because the error at the end adds a hint for keys
    // written as numbers.
    const bool numericKey = key.Type().IsNumber();
    Value converted;  // stays empty for a string key (the usual one): no conversion to run
    if (!key.Type().IsString()) {
      auto c = value::Convert(key, value::Type::String());
      if (!c.ok()) return failure(msg::kInvalidIndex, Sprintf(msg::kKeyConversion, c.error().Error()), subject);
      converted = std::move(c).value();
    }
    const Value& nameVal = converted.IsEmpty() ? key : converted;
    // The name must be known to choose an attribute, and the object must be known for its elements
    // to be read; otherwise the result is dynamic.
    if (!collection.IsKnown() || !nameVal.IsKnown()) return ok(value::DynamicVal().WithMarks(collection.Marks()));
    const std::string& name = nameVal.AsString();
    // The collection is a known object here: its attribute at the type's index.
    if (const int idx = ty.AttributeIndex(name); idx >= 0) {
      return ok(collection.Elements()[static_cast<size_t>(idx)].WithMarks(collection.Marks()));
    }
    return failure(msg::kInvalidIndex,
                   Sprintf(msg::kIndexObjectMissing, numericKey ? msg::kIndexObjectNumeric : std::string_view()),
                   subject);
  }
  if (ty.IsSetType()) return failure(msg::kInvalidIndex, std::string(msg::kIndexSet), subject);
  return failure(msg::kInvalidIndex, std::string(msg::kNoIndices), subject);
}

}  // namespace qcf
