/*
 * Checks type expressions from source text to result: the type that is read, the exact text of the
 * diagnostics, and the value that comes out once defaults are applied. Parse supplies the
 * expression, and ApplyAndConvert runs the steps in the order a caller has to keep: read the type,
 * apply the defaults, then convert.
 */
#include "qcf/ext/typeexpr/typeexpr.h"

#include <gtest/gtest.h>

#include "qcf/qcfsyntax/parser.h"
#include "value/convert.h"

namespace typeexpr {
namespace {

using value::Type;
using value::Value;

// The source must be valid syntax even in the error cases, since those are about reading the type.
// A syntax error marks the test as failed but does not stop it, because EXPECT is not fatal.
qcf::ExpressionPtr Parse(const std::string& src) {
  auto [node, diags] = qcfsyntax::ParseExpression(src, "t.qcf", qcf::Pos{1, 1, 0});
  EXPECT_FALSE(diags.HasErrors()) << diags.Error();
  return node;
}

// The object case shows that a default affects the type only by making `port` optional. The 80
// itself goes into the defaults tree, which is not compared here.
TEST(TypeConstraint, Types) {
  struct C {
    std::string src;
    Type want;
  };
  std::vector<C> cases{
      {"string", Type::String()},
      {"any", Type::DynamicPseudoType()},
      {"list(string)", Type::List(Type::String())},
      {"map(set(number))", Type::Map(Type::Set(Type::Number()))},
      {"tuple([bool, any])", Type::Tuple({Type::Bool(), Type::DynamicPseudoType()})},
      {"object({name = string, port = optional(number, 80)})",
       Type::Object({{"name", Type::String()}, {"port", Type::Number()}}, {"port"})},
  };
  for (const auto& c : cases) {
    // Adds the source text to failure messages, which would otherwise point at the same lines for
    // every case.
    SCOPED_TRACE(c.src);
    auto [t, defaults, diags] = TypeConstraintWithDefaults(Parse(c.src));
    EXPECT_TRUE(diags.empty()) << diags.Error();
    EXPECT_EQ(t, c.want) << t.GoString();
  }
}

TEST(TypeConstraint, Errors) {
  struct C {
    std::string src;
    std::string summary;
    std::string detail;
  };
  // The unsuitable default is the one case with a different summary, as it concerns a value and
  // not the way the type is written.
  std::vector<C> cases{
      {"list", "Invalid type specification",
       "The list type constructor requires one argument specifying the element type."},
      {"list(string, number)", "Invalid type specification",
       "The list type constructor requires one argument specifying the element type."},
      {"string(1)", "Invalid type specification", "Primitive type keyword \"string\" does not expect arguments."},
      {"any(1)", "Invalid type specification", "Type constraint keyword \"any\" does not expect arguments."},
      {"strin", "Invalid type specification", "The keyword \"strin\" is not a valid type specification."},
      {"\"x\"", "Invalid type specification",
       "A type specification is either a primitive type keyword (bool, number, string) or a complex type "
       "constructor call, like list(string)."},
      {"object({a = string, a = number})", "Invalid type specification",
       "Object constructor map keys must be unique."},
      {"object({port = optional(number, \"x\")})", "Invalid default value for optional attribute",
       "This default value is not compatible with the attribute's type constraint: a number is required."},
      {"object({a = optional()})", "Invalid type specification",
       "Optional attribute modifier requires the attribute type as its argument."},
      {"object({a = optional(string, \"a\", \"b\")})", "Invalid type specification",
       "Optional attribute modifier expects at most two arguments: the attribute type, and a default value."},
      {"optional(string)", "Invalid type specification",
       "Keyword \"optional\" is valid only as a modifier for object type attributes."},
      {"frob(string)", "Invalid type specification", "Keyword \"frob\" is not a valid type constructor."},
      {"tuple(string)", "Invalid type specification", "Tuple type constructor requires a list of element types."},
      {"object(string)", "Invalid type specification",
       "Object type constructor requires a map whose keys are attribute names and whose values are the "
       "corresponding attribute types."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    auto [t, defaults, diags] = TypeConstraintWithDefaults(Parse(c.src));
    // This is an ASSERT because diags[0] below needs an entry. It also pins that one mistake gives
    // one diagnostic, not a chain of them. A failure leaves the test, so later cases are not run.
    ASSERT_EQ(diags.size(), 1u) << diags.Error();
    EXPECT_EQ(diags[0]->Summary, c.summary);
    EXPECT_EQ(diags[0]->Detail, c.detail);
  }

  // Exact types reject `any` and `optional`; plain constraints take one argument in `optional`.
  EXPECT_EQ(typeexpr::Type(Parse("any")).second[0]->Detail,
            "The keyword \"any\" cannot be used in this type specification: an exact type is required.");
  // An exact type refuses the modifier even with a single argument. In the next check the modifier
  // itself is allowed and only its second argument is refused.
  EXPECT_EQ(typeexpr::Type(Parse("object({a = optional(string)})")).second[0]->Detail,
            "Optional attribute modifier is only for type constraints, not for exact types.");
  EXPECT_EQ(TypeConstraint(Parse("object({a = optional(string, \"x\")})")).second[0]->Detail,
            "Optional attribute modifier expects only one argument: the attribute type.");
}

// Returns the input as a caller would finally see it, with defaults filled in and converted to the
// type.
Value ApplyAndConvert(const std::string& typeSrc, const Value& in) {
  auto [t, defaults, diags] = TypeConstraintWithDefaults(Parse(typeSrc));
  EXPECT_TRUE(diags.empty()) << diags.Error();
  // `defaults` is null for a type without defaults, and then the input goes to the conversion as
  // it is.
  Value v = defaults ? defaults->Apply(in) : in;
  auto conv = value::Convert(v, t);
  EXPECT_TRUE(conv.ok()) << (conv.ok() ? "" : conv.error().Error());
  return conv.ok() ? *conv : Value();
}

TEST(Defaults, Apply) {
  const std::string port = "object({port = optional(number, 80)})";
  auto p = [](int64_t n) { return value::ObjectVal({{"port", value::NumberIntVal(n)}}); };
  EXPECT_TRUE(ApplyAndConvert(port, value::EmptyObjectVal()).RawEquals(p(80)));
  // An explicit null counts as unset and gets 80, just like the missing attribute above. A given
  // value such as 8080 is kept.
  EXPECT_TRUE(ApplyAndConvert(port, value::ObjectVal({{"port", value::NullVal(Type::Number())}})).RawEquals(p(80)));
  EXPECT_TRUE(ApplyAndConvert(port, p(8080)).RawEquals(p(8080)));
  // Defaults fill in attributes of an object but do not create the object, so a null one stays
  // null.
  auto nullObj = value::NullVal(Type::Object({{"port", Type::Number()}}));
  EXPECT_TRUE(ApplyAndConvert(port, nullObj).IsNull());

  // The input is a tuple of two empty objects. Defaults have to reach each element, giving a = "d"
  // twice, and the conversion then makes a list of the tuple.
  auto filled = ApplyAndConvert("list(object({a = optional(string, \"d\")}))",
                                value::TupleVal({value::EmptyObjectVal(), value::EmptyObjectVal()}));
  auto d = value::ObjectVal({{"a", value::StringVal("d")}});
  EXPECT_TRUE(filled.RawEquals(value::ListVal({d, d}))) << filled.GoString();

  // Two levels of defaults meet here: the missing `x` gets {}, and that default in turn needs y =
  // 1. So {k = {}} ends as {k = {x = {y = 1}}}.
  auto nested = ApplyAndConvert("map(object({x = optional(object({y = optional(number, 1)}), {})}))",
                                value::ObjectVal({{"k", value::EmptyObjectVal()}}));
  auto want = value::MapVal({{"k", value::ObjectVal({{"x", value::ObjectVal({{"y", value::NumberIntVal(1)}})}})}});
  EXPECT_TRUE(nested.RawEquals(want)) << nested.GoString();

  // The mark on the input must survive both steps. It is taken off before the comparison because
  // p(80) carries none.
  auto sens = ApplyAndConvert(port, value::EmptyObjectVal().Mark(value::Mark::Sensitive()));
  EXPECT_TRUE(sens.HasMark(value::Mark::Sensitive()));
  EXPECT_TRUE(sens.Unmarked().RawEquals(p(80)));
}

}  // namespace
}  // namespace typeexpr
