/*
 * Implements steps and paths into nested values, and two recursive traversals over such values.
 * Path::Apply feeds a value through one step after another and, on failure, reports the route from
 * the root to the failing step. Walk and Transform both get children from forEachChild and share
 * one mutable Path, pushed before a child is entered and popped after it. Callbacks therefore see
 * the current route by reference and must copy it to keep it. Walk calls back on the way down,
 * Transform on the way up.
 */
#include "value/path.h"

#include "value/value_errors.h"
#include "value/value_internal.h"

namespace value {

namespace {
// Escapes only quotes and backslashes, so a"b gives "a\"b"; other characters, newlines included,
// are copied. Going byte by byte is fine for UTF-8, since no byte of a multibyte character equals
// either of the two.
std::string quoted(const std::string& s) {
  std::string r = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') r += '\\';
    r += c;
  }
  return r + "\"";
}

std::string keyText(const Value& k) {
  // Must come first: the reads below need a known, non-null key.
  if (k.IsEmpty() || !k.IsKnown() || k.IsNull()) return "?";
  if (k.Type().IsString()) return quoted(k.AsString());
  if (k.Type().IsNumber()) return k.AsNumber().ToString();
  return k.GoString();
}
}  // namespace

// The side a step does not use stays empty, so isAttr_ has to be checked before name_ or key_ is
// read.
PathStep PathStep::Attr(std::string name) { return PathStep(true, std::move(name), Value()); }
PathStep PathStep::Index(Value key) { return PathStep(false, "", std::move(key)); }

Expected<Value, PathError> PathStep::Apply(const Value& v) const {
  // The error names this step alone; Path::Apply replaces that path with the full route.
  auto fail = [&](std::string msg) { return PathError{Path({*this}), std::move(msg)}; };
  if (v.IsEmpty()) return fail("no value");
  if (v.IsNull()) return fail("can't step into a null value");
  const Type& t = v.Type();
  // With a dynamic type nothing can be checked yet, so any step is accepted and the result is
  // dynamic too, keeping the marks of v.
  if (t.IsDynamic()) return DynamicVal().WithMarks(v.Marks());
  if (isAttr_) {
    if (!t.IsObjectType()) return fail("can't access attribute " + quoted(name_) + " on a non-object value");
    // The check uses the type, not the content, so a missing attribute is reported even when the
    // object is unknown.
    if (!t.HasAttribute(name_)) return fail("object has no attribute " + quoted(name_));
    return v.GetAttr(name_);
  }
  if (key_.IsEmpty() || key_.IsNull()) return fail("invalid index key");
  // A set has no positions: the key is the element itself, and it is also the result. Only a known
  // "not in the set" is an error; an undecided membership passes.
  if (t.IsSetType()) {
    Value has = v.HasElement(key_);
    if (has.IsKnown() && !has.True()) return fail("set does not contain the element");
    return key_.WithMarks(v.Marks());
  }
  if (t.IsObjectType()) {
    if (!key_.Type().IsString()) return fail("object attributes are named by strings");
    // Attributes can differ in type, so an unknown name leaves even the result type open.
    if (!key_.IsKnown()) return DynamicVal().WithMarks(v.Marks());
    if (!t.HasAttribute(key_.AsString())) return fail("object has no attribute " + quoted(key_.AsString()));
    return v.GetAttr(key_.AsString());
  }
  if (!t.IsListType() && !t.IsTupleType() && !t.IsMapType()) return fail("value has no elements");
  // The marks play no part in this decision. Only a known false rejects the step: index 0 of an
  // unknown list of bools passes and gives an unknown bool.
  Value has = v.HasIndex(key_).Unmarked();
  if (has.IsKnown() && !has.True()) return fail("no element at index " + keyText(key_));
  return v.Index(key_);
}

// An attribute step never equals an index step, even where both reach the same attribute, such as
// .a and ["a"].
bool PathStep::Equals(const PathStep& o) const {
  if (isAttr_ != o.isAttr_) return false;
  if (isAttr_) return name_ == o.name_;
  return key_.RawEquals(o.key_);
}

std::string PathStep::GoString() const {
  if (isAttr_) return "." + name_;
  return "[" + keyText(key_) + "]";
}

// Copies the whole path and leaves this one unchanged, which allows chaining. The traversals below
// use Push and Pop to avoid a copy per step.
Path Path::GetAttr(std::string name) const {
  Path p = *this;
  p.steps_.push_back(PathStep::Attr(std::move(name)));
  return p;
}
Path Path::Index(Value key) const {
  Path p = *this;
  p.steps_.push_back(PathStep::Index(std::move(key)));
  return p;
}
Path Path::IndexInt(int64_t i) const { return Index(NumberIntVal(i)); }
Path Path::IndexString(std::string key) const { return Index(StringVal(key)); }

// An empty path returns root itself.
Expected<Value, PathError> Path::Apply(const Value& root) const {
  Value v = root;
  for (size_t i = 0; i < steps_.size(); i++) {
    auto r = steps_[i].Apply(v);
    if (!r.ok()) {
      // The prefix includes the failing step, hence the + 1. For .ports[2] failing at i = 1, both
      // steps are kept, and only the message of the step's own error is reused.
      return PathError{Path(std::vector<PathStep>(steps_.begin(), steps_.begin() + static_cast<long>(i) + 1)),
                       r.error().message};
    }
    v = *r;
  }
  return v;
}

bool Path::Equals(const Path& o) const {
  if (steps_.size() != o.steps_.size()) return false;
  for (size_t i = 0; i < steps_.size(); i++) {
    if (!steps_[i].Equals(o.steps_[i])) return false;
  }
  return true;
}

std::string Path::Describe() const {
  std::string s;
  for (const auto& st : steps_) {
    // Each step adds some text, so s is empty only before the first one and no separator leads the
    // result.
    if (!s.empty()) s += ": ";
    if (st.IsAttr()) {
      s += "attribute " + quoted(st.Name());
    } else if (!st.Key().IsEmpty() && st.Key().IsKnown() && !st.Key().IsNull() && st.Key().Type().IsNumber()) {
      s += "element " + st.Key().AsNumber().ToString();
    } else {
      s += "element " + keyText(st.Key());
    }
  }
  return s;
}

std::string Path::GoString() const {
  std::string s;
  for (const auto& st : steps_) s += st.GoString();
  return s;
}

std::string PathError::Error() const {
  if (path.Empty()) return message;
  return path.Describe() + ": " + message;
}

// Wrapping keeps the bare message reachable as the cause, while the full text reads the same as
// Error(). With an empty path there is nothing to wrap.
common::Status ToStatus(const PathError& e) {
  common::Status cause = common::Status::Error(e.message);
  return e.path.Empty() ? cause : cause.Wrap(e.path.Describe());
}

namespace {

// Children of a known, non-null value with the step that reaches each.
template <typename Fn>
void forEachChild(const Value& v, Fn&& fn) {
  if (v.IsEmpty() || !v.IsKnown() || v.IsNull()) return;
  const Type& t = v.Type();
  if (t.IsMapType()) {
    for (const auto& [k, e] : v.MapEntries()) fn(PathStep::Index(StringVal(k)), e);
  } else if (t.IsObjectType()) {
    const auto& at = t.AttributeTypes();
    const auto& e = v.Elements();
    // Types and elements are parallel here: the name at position i belongs to the element at
    // position i.
    for (size_t i = 0; i < e.size(); i++) fn(PathStep::Attr(at[i].first), e[i]);
  } else if (t.IsSetType()) {
    for (const auto& e : v.Elements()) fn(PathStep::Index(e), e);
  } else if (t.IsListType() || t.IsTupleType()) {
    const auto& e = v.Elements();
    for (size_t i = 0; i < e.size(); i++) fn(PathStep::Index(NumberIntVal(static_cast<int64_t>(i))), e[i]);
  }
}

void walk(Path& p, const Value& v, const std::function<bool(const Path&, const Value&)>& fn) {
  if (!fn(p, v)) return;
  forEachChild(v, [&](PathStep step, const Value& child) {
    p.Push(std::move(step));
    walk(p, child, fn);
    // Has to balance the Push, or the siblings that follow would be given a wrong path.
    p.Pop();
  });
}

Expected<Value, PathError> transform(
    Path& p, const Value& v, const std::function<Expected<Value, PathError>(const Path&, const Value&)>& fn) {
  // Values without children go straight to fn, with their marks still on.
  if (v.IsEmpty() || !v.IsKnown() || v.IsNull() || v.Type().IsPrimitive() || v.Type().IsCapsuleType()) {
    return fn(p, v);
  }
  const Type& t = v.Type();
  // forEachChild cannot be stopped early, so the first error is stored and the calls for the
  // remaining children return at once.
  std::optional<PathError> err;
  Value rebuilt;
  if (t.IsMapType()) {
    std::vector<std::pair<std::string, Value>> out;
    forEachChild(v, [&](PathStep step, const Value& child) {
      if (err) return;
      // Copied out before step is moved into the path on the next line.
      std::string key = step.Key().AsString();
      p.Push(std::move(step));
      auto r = transform(p, child, fn);
      // Popped before the result is checked, so the path is restored on failure too.
      p.Pop();
      if (!r.ok()) {
        err = r.error();
        return;
      }
      out.emplace_back(std::move(key), *r);
    });
    if (err) return *err;
    bool same = true;
    for (size_t i = 1; i < out.size() && same; i++) same = out[i].second.Type().Equals(out[0].second.Type());
    // Tested before same, which is also true for no entries: an empty map has to take its element
    // type from the old type.
    if (out.empty()) {
      rebuilt = MapValEmpty(t.ElementType());
    } else if (same) {
      rebuilt = MapVal(std::move(out));
    } else {
      rebuilt = ObjectVal(std::move(out));  // element types diverged
    }
  } else if (t.IsObjectType()) {
    std::vector<std::pair<std::string, Value>> out;
    forEachChild(v, [&](PathStep step, const Value& child) {
      if (err) return;
      std::string name = step.Name();
      p.Push(std::move(step));
      auto r = transform(p, child, fn);
      p.Pop();
      if (!r.ok()) {
        err = r.error();
        return;
      }
      out.emplace_back(std::move(name), *r);
    });
    if (err) return *err;
    rebuilt = ObjectVal(std::move(out));
  } else {
    std::vector<Value> out;
    forEachChild(v, [&](PathStep step, const Value& child) {
      if (err) return;
      p.Push(std::move(step));
      auto r = transform(p, child, fn);
      p.Pop();
      if (!r.ok()) {
        err = r.error();
        return;
      }
      out.push_back(*r);
    });
    if (err) return *err;
    bool same = true;
    for (size_t i = 1; i < out.size() && same; i++) same = out[i].Type().Equals(out[0].Type());
    // A tuple stays a tuple even if its new elements share one type. A list or set turns into one
    // only when the types differ, as when [1, unknown] becomes [1, "(unknown)"].
    if (t.IsTupleType() || (!out.empty() && !same)) {
      rebuilt = TupleVal(std::move(out));
    } else if (out.empty()) {
      rebuilt = t.IsSetType() ? SetValEmpty(t.ElementType()) : ListValEmpty(t.ElementType());
    } else {
      rebuilt = t.IsSetType() ? SetVal(std::move(out)) : ListVal(std::move(out));
    }
  }
  // The marks go back on before fn runs, so fn sees the container marked as it was and decides
  // what the final result carries.
  return fn(p, rebuilt.WithMarks(v.Marks()));
}

}  // namespace

void Walk(const Value& v, const std::function<bool(const Path&, const Value&)>& fn) {
  Path p;
  walk(p, v, fn);
}

// An error from fn is passed up unchanged, so the callback should build it from the path it was
// given.
Expected<Value, PathError> Transform(
    const Value& v, const std::function<Expected<Value, PathError>(const Path&, const Value&)>& fn) {
  Path p;
  return transform(p, v, fn);
}

}  // namespace value
