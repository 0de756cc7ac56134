/*
 * Checks how paths are applied, printed and turned into errors, and in which order Walk and
 * Transform visit nested values. Most tests compare debug or error text, so a change in wording or
 * quoting shows up here as well. The last test covers UnknownForEither, which merges the ranges of
 * two possible results.
 */
#include "value/path.h"

#include <gtest/gtest.h>

#include "value/refinement.h"
#include "value/function.h"
#include "value/value_errors.h"

namespace value {
namespace {

// Attributes and set elements are written out of order on purpose of the walk test, which expects
// names, ports, tags and "a" before "b".
Value sample() {
  return ObjectVal({{"tags", MapVal({{"env", StringVal("prod")}})},
                    {"ports", ListVal({NumberIntVal(80), NumberIntVal(443)})},
                    {"names", SetVal({StringVal("b"), StringVal("a")})}});
}

TEST(PathTest, ApplyFollowsStepsAndNamesTheFailingStep) {
  struct Case {
    // One text column serves both outcomes: a case that unexpectedly fails shows its error text in
    // the mismatch.
    Path path;
    const char* want;  // debug form of the value, or the error text
  };
  // The first three cases reach a map entry, a list element and a set element. The other four
  // fail, and their text has to include the step that failed: index 2, for instance, is the first
  // one past the end of the two ports.
  const Case cases[] = {
      {Path().GetAttr("tags").IndexString("env"), "value.StringVal(\"prod\")"},
      {Path().GetAttr("ports").IndexInt(1), "value.NumberVal(443)"},
      {Path().GetAttr("names").IndexString("a"), "value.StringVal(\"a\")"},
      {Path().GetAttr("ports").IndexInt(2), "attribute \"ports\": element 2: no element at index 2"},
      {Path().GetAttr("nope"), "attribute \"nope\": object has no attribute \"nope\""},
      {Path().GetAttr("tags").GetAttr("env"), "attribute \"tags\": attribute \"env\": can't access attribute \"env\" on a non-object value"},
      {Path().GetAttr("names").IndexString("c"), "attribute \"names\": element \"c\": set does not contain the element"},
  };
  for (const auto& c : cases) {
    auto r = c.path.Apply(sample());
    EXPECT_EQ(r.ok() ? r->GoString() : r.error().Error(), c.want) << c.path.GoString();
  }
  // Unknown collections give unknown elements.
  auto u = Path().IndexInt(0).Apply(UnknownVal(Type::List(Type::Bool())));
  // Stops the test here on failure, as the next line reads the value.
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->GoString(), "value.UnknownVal(value.Bool)");
}

TEST(PathTest, ErrorsBridgeToStatusWithTheMessageAsCause) {
  const PathError atPath{Path().GetAttr("tags").IndexInt(0), "a number is required"};
  const PathError bare{Path(), "a number is required"};
  const FunctionError inArg{2, "a number is required", Path().IndexInt(0)};
  // Runs both overloads of ToStatus, for a path error and for a function error. In each the cause
  // is the message without its location.
  for (const common::Status& st : {ToStatus(atPath), ToStatus(inArg)}) {
    EXPECT_EQ(st.Cause().message(), "a number is required");
    EXPECT_TRUE(st.Is("a number is required"));
  }
  EXPECT_EQ(ToStatus(atPath).message(), atPath.Error());
  EXPECT_EQ(ToStatus(inArg).message(), inArg.Error());
  EXPECT_EQ(ToStatus(bare).message(), "a number is required");
  // Nothing was wrapped around the bare message, so there is no cause and Cause() reports ok.
  EXPECT_TRUE(ToStatus(bare).Cause().ok());
}

// EXPECT_DEATH runs its statement in a child process, so the abort does not end the test run.
// GoogleTest runs suites whose names end in DeathTest before the others.
TEST(PathDeathTest, ReadingTheWrongSideOfAnExpectedAborts) {
  const PathResult<int> failed = PathError{Path(), "no"};
  const PathResult<int> held = 1;
  EXPECT_DEATH((void)failed.value(), "called on a result that holds an error");
  EXPECT_DEATH((void)held.error(), "called on a result that holds a value");
}

TEST(PathTest, WalkVisitsParentsBeforeChildrenInOrder) {
  std::vector<std::string> seen;
  Walk(sample(), [&](const Path& p, const Value&) {
    seen.push_back(p.GoString());
    // Returning false skips only the children: .tags is still listed below, but .tags["env"] is
    // not. The leading empty string is the root.
    return p.GoString() != ".tags";  // skip the children of tags
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"", ".names", ".names[\"a\"]", ".names[\"b\"]", ".ports", ".ports[0]",
                                            ".ports[1]", ".tags"}));
}

TEST(PathTest, TransformRebuildsBottomUp) {
  // Holds a known number, an unknown and a null under a marked root, so one value covers type
  // divergence, both replacements and the keeping of marks.
  Value v = ObjectVal({{"a", ListVal({NumberIntVal(1), UnknownVal(Type::Number())})},
                       {"b", NullVal(Type::String())}})
                .Mark(Mark::Sensitive());
  // Replace unknowns and nulls by strings, as a renderer would.
  auto r = Transform(v, [](const Path&, const Value& x) -> Expected<Value, PathError> {
    if (!x.IsKnown()) return StringVal("(unknown)");
    if (x.IsNull()) return StringVal("(null)");
    return x;
  });
  ASSERT_TRUE(r.ok());
  // The list's elements now differ in type, so it became a tuple.
  EXPECT_EQ(r->GoString(),
            "value.ObjectVal({\"a\": value.TupleVal([value.NumberVal(1), value.StringVal(\"(unknown)\")]), "
            "\"b\": value.StringVal(\"(null)\")}).Mark(lang.Sensitive)");
  // The callback puts its own path into the error, and that path must come back unchanged. The
  // list under "a" passes first, so the failure is at "b".
  auto failed = Transform(v, [](const Path& p, const Value& x) -> Expected<Value, PathError> {
    if (x.IsNull()) return PathError{p, "no nulls"};
    return x;
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Error(), "attribute \"b\": no nulls");
}

TEST(PathTest, UnknownForEitherSpansBothBranches) {
  // Prints a bound followed by "]" if it is inclusive and ")" if not, at both ends, so "1]5]"
  // means from 1 to 5 with both included.
  auto lowHigh = [](const Value& v) {
    ValueRange r = v.Range();
    auto lo = r.NumberLowerBound(), hi = r.NumberUpperBound();
    return lo.first.ToString() + (lo.second ? "]" : ")") + hi.first.ToString() + (hi.second ? "]" : ")");
  };
  Value u = UnknownForEither(NumberIntVal(1), NumberIntVal(5), Type::Number());
  EXPECT_FALSE(u.IsKnown());
  EXPECT_TRUE(u.Range().DefinitelyNotNull());
  EXPECT_EQ(lowHigh(u), "1]5]");
  // Greater than 1, with no upper bound. Joined with a known 1, the lower bound becomes inclusive
  // because one side can be exactly 1, and the top stays open.
  Value open = UnknownVal(Type::Number()).Refine().NotNull().NumberRangeLowerBound(Number::FromInt(1), false).NewValue();
  EXPECT_EQ(lowHigh(UnknownForEither(open, NumberIntVal(1), Type::Number())), "1]+Inf)");
  // One possible null is enough to lose the not-null promise, while two nulls make the result a
  // known null.
  EXPECT_FALSE(UnknownForEither(NumberIntVal(1), NullVal(Type::Number()), Type::Number()).Range().DefinitelyNotNull());
  EXPECT_TRUE(UnknownForEither(NullVal(Type::String()), NullVal(Type::String()), Type::String()).IsNull());
  // Lengths 1 and 3 give a result whose length lies between 1 and 3.
  Value lists = UnknownForEither(ListVal({True()}), ListVal({True(), True(), False()}), Type::List(Type::Bool()));
  EXPECT_EQ(lists.Range().LengthLowerBound(), 1);
  EXPECT_EQ(lists.Range().LengthUpperBound(), 3);
}

}  // namespace
}  // namespace value
