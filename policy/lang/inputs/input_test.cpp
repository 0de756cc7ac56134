/*
 * Inputs are looked up by name through the standard resolver, and the input found is then asked
 * for a value of a wanted type. The first two tests cover the lookup, including values that come
 * from real environment variables; the last builds string inputs directly and checks how their
 * text is read. The environment belongs to the whole process, so a scoped object sets each
 * variable and has to stay alive until the lookups are done.
 */
#include "policy/lang/inputs/input.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace lang {
namespace {

// Sets an environment variable for one test and restores its absence after.
class EnvVar {
 public:
  // Only the pointer is kept for the later unsetenv, so the name must outlive this object; the
  // string literals used here do.
  EnvVar(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
  ~EnvVar() { unsetenv(name_); }

 private:
  const char* name_;
};

// The cast to a reference throws std::bad_cast when a source returns another kind of input, so a
// test cannot mistake one for text.
std::string textOf(const InputPtr& in) { return in ? dynamic_cast<const StringInput&>(*in).Value : "<none>"; }

TEST(InputResolverTest, SourcesByPriority) {
  EnvVar env("zv_input_test_region", "from-env");
  EnvVar env2("zv_input_test_zone", "env-zone");
  InputMap set{{"zv_input_test_region", std::make_shared<StringInput>("from-set")}};
  InputMap global{{"zv_input_test_region", std::make_shared<StringInput>("from-global")},
                  {"zv_input_test_zone", std::make_shared<StringInput>("global-zone")}};
  // The region name is in the set map, the global map and the environment, and the set map wins.
  // The zone name is missing from the set map, so the global map wins over the environment.
  auto r = NewStandardInputResolverWithGlobalInputs(&set, &global);
  EXPECT_EQ(textOf(r.Resolve("zv_input_test_region")), "from-set");
  EXPECT_EQ(textOf(r.Resolve("zv_input_test_zone")), "global-zone");
  EXPECT_EQ(textOf(r.Resolve("zv_input_test_absent")), "<none>");
  auto bare = NewStandardInputResolverWithGlobalInputs(nullptr, nullptr);
  EXPECT_EQ(textOf(bare.Resolve("zv_input_test_zone")), "env-zone");
  // Asserted rather than expected, since index 3 is read below.
  ASSERT_EQ(bare.Sources().size(), 4u);
  EXPECT_EQ(bare.Sources()[0]->Name(), "PolicySetMetadata");
  EXPECT_EQ(bare.Sources()[3]->Name(), "DefaultValue");
}

TEST(InputResolverTest, EmptyEnvironmentValueIsSupplied) {
  EnvVar env("zv_input_test_empty", "");
  auto in = NewStandardInputResolverWithGlobalInputs(nullptr, nullptr).Resolve("zv_input_test_empty");
  ASSERT_TRUE(in);
  auto [s, sDiags] = in->Resolve("zv_input_test_empty", value::Type::String());
  EXPECT_TRUE(sDiags.empty());
  EXPECT_EQ(s.AsString(), "");
  // Empty text is a string but no number, so the same input now gives an error and an unknown that
  // still has the wanted type.
  auto [n, nDiags] = in->Resolve("zv_input_test_empty", value::Type::Number());
  EXPECT_TRUE(nDiags.HasErrors());
  EXPECT_FALSE(n.IsKnown());
  EXPECT_EQ(n.Type(), value::Type::Number());
}

TEST(StringInputTest, ReadsByWantedType) {
  EXPECT_EQ(StringInput("true").Resolve("x", value::Type::String()).first.AsString(), "true");
  EXPECT_TRUE(StringInput("true").Resolve("x", value::Type::Bool()).first.True());
  auto [list, diags] = StringInput(R"(["a", "b"])").Resolve("x", value::Type::List(value::Type::String()));
  EXPECT_TRUE(diags.empty());
  EXPECT_EQ(list.LengthInt(), 2);
  // With no fixed type wanted, the text itself decides, and the braces make an object.
  auto [obj, objDiags] = StringInput("{ size = 2 }").Resolve("x", value::Type::DynamicPseudoType());
  EXPECT_TRUE(obj.Type().IsObjectType());
  auto [bad, badDiags] = StringInput("[1,").Resolve("ports", value::Type::List(value::Type::Number()));
  ASSERT_TRUE(badDiags.HasErrors());
  EXPECT_EQ(badDiags[0]->Subject->Filename, "<value for var.ports>");
  EXPECT_FALSE(bad.IsKnown());
}

}  // namespace
}  // namespace lang
