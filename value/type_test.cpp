/*
 * Checks type descriptors through their public factories: the three texts a type prints,
 * structural equality, attribute lookup on objects, conformance to a pattern type and the wording
 * of mismatch messages. Each test builds its types inline and shares nothing with the others, so
 * they can run in any order. The expected strings are compared exactly, so a change of wording in
 * the type code has to be made here as well.
 */
#include "value/type.h"

#include <gtest/gtest.h>

namespace value {
namespace {

TEST(TypeTest, FriendlyNamesAndDebugForms) {
  struct Case {
    Type t;
    // The friendly and constraint texts part ways only where the dynamic type appears: "dynamic"
    // against "any type" at the top, and "any single type" inside a collection.
    const char* friendly;
    const char* constraint;
    const char* debug;
  };
  // The object row passes b before a and expects a first in the debug form, so it also pins the
  // sorting of attributes.
  const Case cases[] = {
      {Type::String(), "string", "string", "value.String"},
      {Type::Number(), "number", "number", "value.Number"},
      {Type::Bool(), "bool", "bool", "value.Bool"},
      {Type::DynamicPseudoType(), "dynamic", "any type", "value.DynamicPseudoType"},
      {Type::List(Type::String()), "list of string", "list of string", "value.List(value.String)"},
      {Type::Map(Type::Number()), "map of number", "map of number", "value.Map(value.Number)"},
      {Type::Set(Type::List(Type::Bool())), "set of list of bool", "set of list of bool",
       "value.Set(value.List(value.Bool))"},
      {Type::List(Type::DynamicPseudoType()), "list of dynamic", "list of any single type",
       "value.List(value.DynamicPseudoType)"},
      {Type::Object({{"b", Type::Bool()}, {"a", Type::String()}}, {"b"}), "object", "object",
       "value.Object({\"a\": value.String, \"b\": value.Bool}, optional [\"b\"])"},
      {Type::Tuple({Type::Number()}), "tuple", "tuple", "value.Tuple([value.Number])"},
      {Type::TypeCapsule(), "type", "type", "value.Capsule(\"type\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.t.FriendlyName(), c.friendly);
    EXPECT_EQ(c.t.FriendlyNameForConstraint(), c.constraint);
    EXPECT_EQ(c.t.GoString(), c.debug);
  }
}

TEST(TypeTest, EqualityIsStructuralExceptForCapsules) {
  EXPECT_EQ(Type::List(Type::String()), Type::List(Type::String()));
  EXPECT_NE(Type::List(Type::String()), Type::Set(Type::String()));
  EXPECT_NE(Type::List(Type::String()), Type::List(Type::Number()));
  EXPECT_EQ(Type::Object({{"a", Type::Bool()}}), Type::Object({{"a", Type::Bool()}}));
  // Optional markers are part of a type's identity, even when names and attribute types agree.
  EXPECT_NE(Type::Object({{"a", Type::Bool()}}), Type::Object({{"a", Type::Bool()}}, {"a"}));
  EXPECT_NE(Type::Object({{"a", Type::Bool()}}), Type::Object({{"b", Type::Bool()}}));
  EXPECT_NE(Type::Tuple({Type::Bool()}), Type::Tuple({Type::Bool(), Type::Bool()}));
  // Each call to Capsule makes a type of its own, so an equal name does not make two capsule types
  // equal.
  Type c1 = Type::Capsule("x"), c2 = Type::Capsule("x");
  EXPECT_EQ(c1, c1);
  EXPECT_NE(c1, c2);
  EXPECT_NE(Type(), Type::DynamicPseudoType());
  EXPECT_TRUE(Type().IsNil());
}

TEST(TypeTest, ObjectAttributesAreSortedAndOptionalIgnoresUnknownNames) {
  Type t = Type::Object({{"zeta", Type::Number()}, {"alpha", Type::String()}}, {"zeta", "nope"});
  // A fatal check, because the next line indexes the result.
  ASSERT_EQ(t.AttributeTypes().size(), 2u);
  EXPECT_EQ(t.AttributeTypes()[0].first, "alpha");
  EXPECT_EQ(t.AttributeIndex("zeta"), 1);
  EXPECT_EQ(t.AttributeIndex("nope"), -1);
  EXPECT_TRUE(t.AttributeOptional("zeta"));
  EXPECT_FALSE(t.AttributeOptional("alpha"));
  EXPECT_EQ(t.OptionalAttributes(), std::vector<std::string>{"zeta"});
}

TEST(TypeTest, ConformanceLetsDynamicStandForAnything) {
  Type dyn = Type::DynamicPseudoType();
  EXPECT_TRUE(Type::List(Type::String()).Conforms(Type::List(dyn)));
  EXPECT_TRUE(Type::Object({{"a", Type::Number()}}).Conforms(Type::Object({{"a", dyn}})));
  // Conformance runs one way: a concrete type fits a dynamic slot, but a dynamic element does not
  // fit a concrete one.
  EXPECT_FALSE(Type::List(dyn).Conforms(Type::List(Type::String())));
  EXPECT_FALSE(Type::Set(Type::String()).Conforms(Type::List(dyn)));
  EXPECT_TRUE(Type::Tuple({}).HasDynamicTypes() == false);
  EXPECT_TRUE(Type::Map(Type::Tuple({dyn})).HasDynamicTypes());
}

TEST(TypeTest, MismatchDescriptionsNameTheFirstDifference) {
  // Attribute c is optional, so its absence from both objects below is not reported, and the
  // message is about a or b instead.
  Type want = Type::Object({{"a", Type::String()}, {"b", Type::Number()}, {"c", Type::Bool()}}, {"c"});
  EXPECT_EQ(DescribeTypeMismatch(Type::Object({{"b", Type::Number()}}), want), "attribute \"a\" is required");
  EXPECT_EQ(DescribeTypeMismatch(Type::Object({{"a", Type::String()}, {"b", Type::Bool()}}), want),
            "attribute \"b\": number required");
  EXPECT_EQ(DescribeTypeMismatch(Type::Tuple({Type::Bool()}), Type::Tuple({Type::Bool(), Type::Bool()})),
            "tuple required with 2 elements, got 1");
  EXPECT_EQ(DescribeTypeMismatch(Type::Tuple({Type::Bool()}), Type::Tuple({Type::List(Type::String())})),
            "element 0: list of string required");
  EXPECT_EQ(DescribeTypeMismatch(Type::Number(), Type::Map(Type::DynamicPseudoType())), "map of any single type required");
}

}  // namespace
}  // namespace value
