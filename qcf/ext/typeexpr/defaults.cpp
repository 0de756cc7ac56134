/*
 * Fills absent and null attributes of a value from a tree of defaults and rebuilds the value
 * around them. Apply first recurses into the elements, using the Defaults node that child finds
 * for each, then adds this level's own default values. Since that can change element types,
 * collections are unified again and become a tuple or an object when that fails. Marks come off at
 * each rebuilt level and go back on the result.
 */
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "qcf/ext/typeexpr/typeexpr.h"
#include "value/convert.h"
#include "value/refinement.h"

namespace typeexpr {
namespace {

// Children are keyed by the constraint's shape: one "" child for all
// elements of a collection type, else the index or attribute name.
const Defaults* child(const Defaults& d, const std::string& key) {
  if (!d.Children) return nullptr;
  if (d.Type.IsCollectionType()) {
    auto all = d.Children->find("");
    return all == d.Children->end() ? nullptr : all->second.get();
  }
  auto it = d.Children->find(key);
  return it == d.Children->end() ? nullptr : it->second.get();
}

// No node for an element means nothing to fill in, so it passes through unchanged.
value::Value applyChild(const Defaults* d, const value::Value& v) { return d == nullptr ? v : d->Apply(v); }

// Converts every element to one unified type; false when that is impossible.
bool unifyElements(const std::vector<value::Value>& elems, std::vector<value::Value>* out) {
  std::vector<value::Type> types;
  types.reserve(elems.size());
  for (const auto& e : elems) types.push_back(e.Type());
  auto unified = value::UnifyUnsafe(types);
  if (!unified.ok()) return false;
  out->reserve(elems.size());
  for (size_t i = 0; i < elems.size(); ++i) {
    // An empty conversion means the element already has the unified type.
    if (!unified.conversions[i]) {
      out->push_back(elems[i]);
      continue;
    }
    auto c = unified.conversions[i](elems[i]);
    if (!c.ok()) return false;
    out->push_back(*c);
  }
  return true;
}

}  // namespace

value::Value Defaults::Apply(const value::Value& v) const {
  // A null stays null here; replacing it is up to the parent level, which holds the default for
  // its name.
  if (!v.IsKnown() || v.IsNull() || (!DefaultValues && !Children)) return v;
  auto [val, marks] = v.Unmark();
  const value::Type& t = val.Type();

  if (t.IsListType() || t.IsSetType() || t.IsTupleType()) {
    std::vector<value::Value> elems;
    elems.reserve(val.Elements().size());
    for (size_t i = 0; i < val.Elements().size(); ++i) {
      const Defaults* c = child(*this, std::to_string(i));
      elems.push_back(applyChild(c, val.Elements()[i]));
    }
    if (t.IsTupleType()) return value::TupleVal(std::move(elems)).WithMarks(marks);
    // With no element to unify, the type comes from the original collection.
    if (elems.empty()) {
      return (t.IsSetType() ? value::SetValEmpty(t.ElementType()) : value::ListValEmpty(t.ElementType()))
          .WithMarks(marks);
    }
    std::vector<value::Value> conv;
    if (unifyElements(elems, &conv)) {
      auto r = t.IsSetType() ? value::TrySetVal(conv) : value::TryListVal(conv);
      if (r.ok()) return r->WithMarks(marks);
    }
    return value::TupleVal(std::move(elems)).WithMarks(marks);
  }

  if (t.IsObjectType() || t.IsMapType()) {
    std::map<std::string, value::Value> elems;
    for (auto it = val.ElementIterator(); it.Next();) {
      auto [k, e] = it.Element();
      const std::string& key = k.AsString();
      elems[key] = applyChild(child(*this, key), e);
    }
    if (DefaultValues) {
      for (const auto& [name, dv] : *DefaultValues) {
        auto it = elems.find(name);
        if (it == elems.end() || it->second.IsNull()) {
          // The default is itself completed: an empty object whose child node defaults a to 1
          // becomes an object with a = 1.
          elems[name] = applyChild(child(*this, name), dv);
          it = elems.find(name);
        }
        // With a non-null default the result cannot be null, which is worth recording on a value
        // that is still unknown.
        if (value::ValueRange(dv).DefinitelyNotNull() && !it->second.Type().IsDynamic()) {
          it->second = it->second.RefineNotNull();
        }
      }
    }
    if (t.IsMapType()) {
      if (elems.empty()) return value::MapValEmpty(t.ElementType()).WithMarks(marks);
      std::vector<value::Value> vals;
      for (const auto& e : elems) vals.push_back(e.second);
      std::vector<value::Value> conv;
      if (unifyElements(vals, &conv)) {
        std::vector<std::pair<std::string, value::Value>> entries;
        size_t i = 0;
        // elems iterates in key order, as it did when vals was filled, so conv[i] belongs to the
        // i-th key.
        for (const auto& e : elems) entries.emplace_back(e.first, conv[i++]);
        auto r = value::TryMapVal(std::move(entries));
        if (r.ok()) return r->WithMarks(marks);
      }
    }
    return value::ObjectVal(std::move(elems)).WithMarks(marks);
  }
  // Other types have no elements to fill; v still carries its marks.
  return v;
}

}  // namespace typeexpr
