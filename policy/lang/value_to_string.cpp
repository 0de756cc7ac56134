/*
 * Turns a value into text in two ways. Known strings, numbers and bools are written directly; the
 * rest is stripped of marks, rebuilt by printable into a form JSON can hold, and marshalled with
 * that form's own type.
 */
#include "policy/lang/value_to_string.h"

#include <utility>
#include <vector>

#include "policy/lang/messages.h"
#include "valuecodec/value_json.h"

namespace lang {
namespace {

// The JSON-ready form of an unmarked value (see the header).
value::Value printable(const value::Value& v) {
  // Unknown and null are settled before the type is looked at, since neither has elements to walk.
  if (!v.IsKnown()) return value::StringVal(msg::kUnknownText);
  if (v.IsNull()) return value::StringVal(msg::kNullText);
  const value::Type& t = v.Type();
  if (t.IsMapType() || t.IsObjectType()) {
    if (v.LengthInt() == 0) return v;
    std::vector<std::pair<std::string, value::Value>> attrs;
    if (t.IsMapType()) {
      attrs.reserve(v.MapEntries().size());
      for (const auto& [key, elem] : v.MapEntries()) attrs.emplace_back(key, printable(elem));
    } else {
      const auto& names = t.AttributeTypes();
      const auto& elems = v.Elements();
      attrs.reserve(elems.size());
      for (size_t i = 0; i < elems.size(); i++) attrs.emplace_back(names[i].first, printable(elems[i]));
    }
    // Placeholders are strings, so a map of numbers with one unknown now holds two types; an
    // object allows that. The tuple below serves lists and sets likewise.
    return value::ObjectVal(std::move(attrs));
  }
  if (t.IsListType() || t.IsSetType() || t.IsTupleType()) {
    if (v.LengthInt() == 0) return v;
    std::vector<value::Value> elems;
    elems.reserve(v.Elements().size());
    for (const value::Value& e : v.Elements()) elems.push_back(printable(e));
    return value::TupleVal(std::move(elems));
  }
  return v;
}

}  // namespace

common::Result<std::string> valueToString(const value::Value& v) {
  if (v.IsEmpty()) return common::Status::Error("no value").Wrap(msg::kFormatValue);
  if (v.IsNull()) return std::string(msg::kNullText);
  if (v.IsKnown()) {
    const value::Type& t = v.Type();
    if (t.IsString()) return v.AsString();
    if (t.IsNumber()) return v.AsNumber().ToString();
    if (t.IsBool()) return std::string(v.True() ? "true" : "false");
  }
  // Marks go first, at every depth, because printable expects an unmarked value.
  const value::Value plain = printable(v.UnmarkDeep().first);
  auto json = valuecodec::MarshalJSON(plain, plain.Type(), 2);
  if (!json.ok()) return json.status().Wrap(msg::kFormatValue);
  return std::move(json).value();
}

}  // namespace lang
