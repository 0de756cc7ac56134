// The functions of this system that capture no state: core::one to core::toset.
#include <re2/re2.h>

#include <chrono>
#include <utility>

#include "common/textfmt.h"
#include "policy/configs/versions/constraint.h"
#include "policy/configs/versions/version.h"
#include "policy/configs/versions/versions_messages.h"
#include "policy/lang/functions_internal.h"
#include "policy/lang/marks.h"
#include "policy/lang/messages.h"
#include "policy/lang/timestamp.h"
#include "policy/lang/type_capsule.h"
#include "policy/lang/value_to_string.h"
#include "value/convert.h"
#include "value/refinement.h"
#include "stdlib/regex_cache.h"

namespace lang::detail {
namespace {

using value::FuncResult;
using value::FunctionError;
using value::FunctionSpec;
using value::Type;
using value::Value;
using Args = std::span<const Value>;

// As a parameter type this accepts an argument of any type; as a result type it leaves the type
// open until the value is there.
const Type& kAny = Type::DynamicPseudoType();
const Type& kString = Type::String();
const Type& kNumber = Type::Number();
const Type& kBool = Type::Bool();

// Callers pass the bare name, so "one" is registered as "core::one".
void add(FunctionMap& m, std::string_view name, FunctionSpec spec) {
  m.emplace(std::string("core::") + std::string(name), value::Function(std::move(spec)));
}

// --- core::one

FuncResult<Type> oneType(Args args) {
  // Works from the type alone, so a tuple of two or more elements is refused before any value is
  // looked at. A list of strings gives string. An empty tuple has no element type to offer and
  // gives the open type.
  const Type& t = args[0].Type();
  if (t.IsDynamic()) return kAny;
  if (t.IsListType() || t.IsSetType()) return t.ElementType();
  if (t.IsTupleType()) {
    const auto& elems = t.TupleElementTypes();
    if (elems.empty()) return kAny;
    if (elems.size() == 1) return elems[0];
  }
  return FunctionError::Arg(0, std::string(msg::kOneArg));
}

FuncResult<Value> oneImpl(Args args, const Type& ret) {
  const Value& v = args[0];
  const Type& t = v.Type();
  int64_t n = 0;
  if (t.IsListType() || t.IsSetType()) {
    // A collection can be known while its length is not, for example a set with unknown elements
    // that may turn out equal. The answer then has to stay unknown.
    const Value len = v.Length();
    if (!len.IsKnown()) return value::UnknownVal(ret);
    const auto i = len.AsNumber().ToInt64();
    // The length is a number of any size, and one that does not fit in 64 bits cannot be counted
    // here.
    if (!i) return FunctionError::Arg(0, common::Sprintf(msg::kOneLength, len.AsNumber().ToString()));
    n = *i;
  } else if (t.IsTupleType()) {
    n = v.LengthInt();
  } else {
    // Needed although oneType checks the same thing, because oneType lets an open type pass.
    return FunctionError::Arg(0, std::string(msg::kOneArg));
  }
  // Zero elements give a null of the result type, one gives the element itself, and more is an
  // error. A known list ["a"] thus yields "a", and ["a", "b"] fails.
  if (n == 0) return value::NullVal(ret);
  if (n == 1) return v.Elements()[0];
  return FunctionError::Arg(0, std::string(msg::kOneArg));
}

// --- core::timecmp

FuncResult<Value> timecmpImpl(Args args, const Type&) {
  auto a = parseTimestamp(args[0].AsString());
  // The index ties the error to the argument that caused it. The first timestamp is parsed first,
  // so when both are bad only that one is reported.
  if (!a.ok()) return FunctionError::Arg(0, a.status().message());
  auto b = parseTimestamp(args[1].AsString());
  if (!b.ok()) return FunctionError::Arg(1, b.status().message());
  return value::NumberIntVal(a->Compare(*b));
}

// --- sensitivity

FuncResult<Value> sensitiveImpl(Args args, const Type&) { return args[0].Mark(SensitiveMark()); }

// Removes the engine's mark from the value itself and does not search nested values as Contains
// does.
FuncResult<Value> nonsensitiveImpl(Args args, const Type&) {
  const Value& v = args[0];
  if (!v.HasMark(SensitiveMark())) return v;
  // Unmark takes off every mark at once, so the others have to be put back or they would be lost.
  auto [plain, marks] = v.Unmark();
  return plain.WithMarks(marks.Without(SensitiveMark()));
}

FuncResult<Value> issensitiveImpl(Args args, const Type&) {
  const Value& v = args[0];
  // The mark is tested before knownness, so a sensitive unknown already answers true. An unmarked
  // unknown stays undecided, because its final value may still turn out to be sensitive.
  if (v.HasMark(SensitiveMark())) return value::True();
  if (v.IsKnown()) return value::False();
  return value::UnknownVal(kBool);
}

// --- strings

FuncResult<Value> startswithImpl(Args args, const Type&) {
  const Value& str = args[0];
  const std::string& prefix = args[1].AsString();
  if (str.IsKnown()) return value::BoolVal(str.AsString().starts_with(prefix));
  // Every string starts with the empty prefix, so the answer does not depend on the unknown value.
  if (prefix.empty()) return value::True();
  // What the value system knows of the unknown string may already decide it.
  const value::ValueRange range(str);
  const std::string& known = range.StringPrefix();
  // Suppose the unknown string is known to begin with "ab-". The prefix "ab" is then true, "ac" is
  // false because the known part is long enough to rule it out, and "ab-x" stays unknown because
  // it reaches past the known part.
  if (known.starts_with(prefix)) return value::True();
  if (known.size() >= prefix.size()) return value::False();
  return value::UnknownVal(kBool);
}

// Reads both strings without a check, which relies on the parameters being registered without
// leave for unknown values.
FuncResult<Value> endswithImpl(Args args, const Type&) {
  return value::BoolVal(args[0].AsString().ends_with(args[1].AsString()));
}

// An empty substring is found at position 0, so the result is then true.
FuncResult<Value> containsSubstringImpl(Args args, const Type&) {
  return value::BoolVal(args[0].AsString().find(args[1].AsString()) != std::string::npos);
}

FuncResult<Value> regexMatchImpl(Args args, const Type&) {
  // Compiled patterns come from a shared cache, so a pattern used again need not be compiled each
  // time. One that does not compile is reported against the second argument.
  auto re = stdlib::SharedRegexCache().Get(args[1].AsString());
  if (!re.ok()) return FunctionError::Arg(1, re.error());
  // The pattern may match anywhere in the string: "b+" matches "abbc". A policy that wants the
  // whole string matched has to anchor the pattern with ^ and $.
  return value::BoolVal(re2::RE2::PartialMatch(args[0].AsString(), **re));
}

// --- versions

FuncResult<configs::Version> parseVersionArg(const Value& v, int index) {
  // The caller passes the argument's position, so that one parser can serve either parameter and
  // still point the error at the right one.
  auto ver = configs::NewVersion(v.AsString());
  if (!ver.ok()) {
    return FunctionError::Arg(index, common::Sprintf(msg::kInvalidVersion, v.AsString(), ver.status().message()));
  }
  return std::move(ver).value();
}

FuncResult<Value> semvercmpImpl(Args args, const Type&) {
  // The macro leaves the function at the first failure, so a bad first version hides a bad second
  // one.
  ASSIGN_OR_RETURN(auto a, parseVersionArg(args[0], 0));
  ASSIGN_OR_RETURN(auto b, parseVersionArg(args[1], 1));
  return value::NumberIntVal(configs::Compare(a, b));
}

FuncResult<Value> semverconstraintImpl(Args args, const Type&) {
  // The version is parsed before the constraint, so its error comes first when both are bad.
  ASSIGN_OR_RETURN(auto v, parseVersionArg(args[0], 0));
  const std::string& text = args[1].AsString();
  auto c = configs::NewConstraint(text);
  if (!c.ok()) return FunctionError::Arg(1, common::Sprintf(msg::kInvalidConstraint, text, c.status().message()));
  return value::BoolVal(c->Check(v));
}

// --- core::tolist and core::toset

FunctionSpec makeToFunc(Type want) {
  // Builds the type check and the conversion for one target. Both lambdas copy the target type,
  // since they are called long after this function has returned.
  FunctionSpec s;
  s.params = {param("v", kAny, kAllowAll)};
  s.type = [want](Args args) -> FuncResult<Type> {
    const Type& got = args[0].Type();
    // Unsafe conversions are accepted too, meaning those that depend on the value, such as string
    // to number. Passing this check therefore does not promise success, and the implementation has
    // to handle a failed conversion.
    if (got.Equals(want) || value::CanConvert(got, want, /*unsafe=*/true)) return want;
    if (got.IsTupleType() && want.IsTupleType()) {
      return FunctionError::Arg(0, common::Sprintf(msg::kIncompatibleTuple, value::DescribeTypeMismatch(got, want)));
    }
    if (got.IsObjectType() && want.IsObjectType()) {
      return FunctionError::Arg(0, common::Sprintf(msg::kIncompatibleObject, value::DescribeTypeMismatch(got, want)));
    }
    return FunctionError::Arg(0,
                              common::Sprintf(msg::kCannotConvert, got.FriendlyName(), want.FriendlyNameForConstraint()));
  };
  s.impl = [want](Args args, const Type& ret) -> FuncResult<Value> {
    const Value& v = args[0];
    // Marked arguments reach this function with their marks on, so a new unknown must be given
    // them or a sensitive value would lose its mark.
    if (!v.IsKnown()) return value::UnknownVal(ret).WithSameMarks(v);
    auto converted = value::Convert(v, ret);
    if (!converted.ok()) {
      return FunctionError::Arg(
          0, common::Sprintf(msg::kCannotConvert, v.Type().FriendlyName(), want.FriendlyNameForConstraint()));
    }
    return std::move(converted).value();
  };
  return s;
}

}  // namespace

// Fills the map with the functions that need no host callbacks. The permissions on each parameter
// and the implementation belong together: an implementation that calls AsString without a check
// depends on unknown and null being refused for that parameter.
void addSystemFunctions(FunctionMap& m) {
  // For functions that can answer for a null or unknown argument. Those that read or change marks
  // use kAllowAll instead.
  const Allow nullUnknownDynamic{.null = true, .unknown = true, .dynamic = true};

  // Carries no notNull refinement, unlike many entries below, because an empty collection gives
  // null.
  add(m, "one", {.params = {param("list", kAny)}, .type = oneType, .impl = oneImpl});

  // Only the argument's type is read, so null and unknown values are as good as any other.
  add(m, "type",
      {.params = {param("value", kAny, nullUnknownDynamic)},
       .type = value::StaticReturnType(types::TypeType()),
       .impl = [](Args args, const Type&) -> FuncResult<Value> { return types::TypeValue(args[0].Type()); }});

  // Reads the clock at each call, so two calls in one policy can return different times.
  add(m, "timestamp",
      {.type = value::StaticReturnType(kString),
       .impl = [](Args, const Type&) -> FuncResult<Value> {
         return value::StringVal(FormatTimestampUTC(std::chrono::system_clock::now()));
       },
       .refineResult = notNull});

  add(m, "timecmp",
      {.params = {param("timestamp_a", kString), param("timestamp_b", kString)},
       .type = value::StaticReturnType(kNumber),
       .impl = timecmpImpl,
       .refineResult = notNull});

  add(m, "valuetostring",
      {.description = std::string(msg::kDescValueToString),
       .params = {param("value", kAny, nullUnknownDynamic, msg::kDescValueToStringParam)},
       .type = value::StaticReturnType(kString),
       .impl = [](Args args, const Type&) -> FuncResult<Value> {
         // An unknown argument becomes fixed, known text here, so the result no longer waits for
         // the value. Null is not caught here and goes to valueToString.
         if (!args[0].IsKnown()) return value::StringVal(msg::kUnknownText);
         auto text = valueToString(args[0]);
         if (!text.ok()) return FunctionError::General(text.status().message());
         return value::StringVal(*text);
       }});

  // Adding or removing a mark leaves the type as it was, so the result type is the argument's own.
  const value::TypeFunc sameType = [](Args args) -> FuncResult<Type> { return args[0].Type(); };
  add(m, "sensitive", {.params = {param("value", kAny, kAllowAll)}, .type = sameType, .impl = sensitiveImpl});
  add(m, "nonsensitive", {.params = {param("value", kAny, kAllowAll)}, .type = sameType, .impl = nonsensitiveImpl});
  add(m, "issensitive",
      {.params = {param("value", kAny, kAllowAll)}, .type = value::StaticReturnType(kBool), .impl = issensitiveImpl});

  // The string may be unknown because its known beginning can be enough to decide. The prefix may
  // not, as the implementation reads it at once.
  add(m, "startswith",
      {.params = {param("str", kString, {.unknown = true}), param("prefix", kString)},
       .type = value::StaticReturnType(kBool),
       .impl = startswithImpl,
       .refineResult = notNull});
  add(m, "endswith",
      {.params = {param("str", kString), param("suffix", kString)},
       .type = value::StaticReturnType(kBool),
       .impl = endswithImpl,
       .refineResult = notNull});
  add(m, "contains_substring",
      {.params = {param("str", kString), param("substr", kString)},
       .type = value::StaticReturnType(kBool),
       .impl = containsSubstringImpl});
  add(m, "regex_match",
      {.description = std::string(msg::kDescRegexMatch),
       .params = {param("str", kString, {}, msg::kDescRegexMatchStr),
                  param("pattern", kString, {}, msg::kDescRegexMatchPattern)},
       .type = value::StaticReturnType(kBool),
       .impl = regexMatchImpl,
       .refineResult = notNull});

  add(m, "semvercmp",
      {.description = std::string(msg::kDescSemverCmp),
       .params = {param("version_a", kString, {}, msg::kDescSemverCmpA),
                  param("version_b", kString, {}, msg::kDescSemverCmpB)},
       .type = value::StaticReturnType(kNumber),
       .impl = semvercmpImpl,
       .refineResult = notNull});
  add(m, "semverconstraint",
      {.description = std::string(msg::kDescSemverConstraint),
       .params = {param("version", kString, {}, msg::kDescSemverConstraintVersion),
                  param("constraint", kString, {}, msg::kDescSemverConstraintConstraint)},
       .type = value::StaticReturnType(kBool),
       .impl = semverconstraintImpl,
       .refineResult = notNull});

  // The element type is left open, so these two accept elements of any type that the conversion
  // can bring together. The set drops duplicates: ["a", "a"] becomes a set of one element.
  add(m, "tolist", makeToFunc(Type::List(kAny)));
  add(m, "toset", makeToFunc(Type::Set(kAny)));
}

}  // namespace lang::detail
