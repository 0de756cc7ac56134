/*
 * The deep test walks a value recursively and stops at the first mark that fits both the engine's
 * namespace and the name asked for.
 */
#include "policy/lang/marks.h"

namespace lang {
namespace {

bool hasNamedMark(const value::Value& v, std::string_view markName) {
  for (const value::Mark& m : v.Marks().Items()) {
    // The name alone is not enough: a "Sensitive" mark from another namespace is ignored.
    if (m.Namespace() == SensitiveMark().Namespace() && m.Name() == markName) return true;
  }
  return false;
}

bool containsMark(const value::Value& v, std::string_view markName) {
  if (v.IsMarked() && hasNamedMark(v, markName)) return true;
  // This has to come after the mark test, because a null or unknown value can be marked itself but
  // has no elements to walk.
  if (!v.IsKnown() || v.IsNull()) return false;
  const value::Type& t = v.Type();
  if (t.IsMapType()) {
    for (const auto& [key, elem] : v.MapEntries()) {
      if (containsMark(elem, markName)) return true;
    }
    return false;
  }
  if (t.IsListType() || t.IsSetType() || t.IsTupleType() || t.IsObjectType()) {
    for (const value::Value& elem : v.Elements()) {
      if (containsMark(elem, markName)) return true;
    }
  }
  return false;
}

}  // namespace

const value::Mark& SensitiveMark() { return value::Mark::Sensitive(); }

bool Contains(const value::Value& v, std::string_view markName) {
  if (v.IsEmpty()) return false;
  return containsMark(v, markName);
}

}  // namespace lang
