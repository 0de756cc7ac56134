/*
 * Checks reference parsing from source text, first one traversal at a time and then over a whole
 * expression. The table covers the accepted roots and the error for each, comparing summary,
 * detail and source range as one string. The expression test checks that filters drop references
 * but keep diagnostics.
 */
#include "policy/runtime/addrs/reference.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "policy/diagnostics/extras.h"
#include "qcf/qcfsyntax/parser.h"

namespace addrs {
namespace {

qcf::Traversal traversal(const std::string& src) {
  auto [t, diags] = qcfsyntax::ParseTraversalAbs(src, "ref", {1, 1, 0});
  EXPECT_FALSE(diags.HasErrors()) << src;
  return t;
}

TEST(ParseReferenceTest, Table) {
  struct Case {
    std::string src;
    std::string want;  // String() of the reference, or "summary | detail | range"
    // Steps expected after the first two. It is compared only when a reference comes back, so the
    // error cases leave it at 0.
    size_t rest = 0;
  };
  // The pairs to compare are attrs["tags"], which is accepted, and input["region"], which is not:
  // the index form belongs to attrs and prior_attrs alone. In prior_attrs["size"][0] the first
  // index is the name and the second is the one step left over.
  const Case cases[] = {
      {"attrs.tags.env", "attrs.tags", 1},
      {"attrs[\"tags\"]", "attrs.tags"},
      {"prior_attrs.size", "prior_attrs.size"},
      {"prior_attrs[\"size\"][0]", "prior_attrs.size", 1},
      {"input.region", "input.region"},
      {"local.ports[0]", "local.ports", 1},
      {"meta.module", "meta.module"},
      {"attrs", "Invalid reference | An attribute reference must be followed by an attribute name: `attrs.name`. | "
                "ref:1,1-6"},
      {"attrs[0]", "Invalid reference | An attribute reference must be followed by an attribute name: `attrs.name`. "
                   "| ref:1,1-9"},
      {"prior_attrs", "Invalid reference | A prior attribute reference must be followed by an attribute name: "
                      "`prior_attrs.name`. | ref:1,1-12"},
      {"input[\"region\"]", "Invalid reference | An input reference must be followed by a variable name: "
                            "`input.name`. | ref:1,1-16"},
      {"local", "Invalid reference | A local reference must be followed by a variable name: `local.name`. | ref:1,1-6"},
      {"meta[\"x\"]", "Invalid reference | A metadata reference must be followed by an attribute name: `meta.name`. "
                      "| ref:1,1-10"},
      {"var.x", "Unknown reference | The root of a traversal must be one of input, local, attrs, meta, or "
                "prior_attrs. | ref:1,1-6"},
  };
  for (const auto& c : cases) {
    auto [ref, diags] = ParseReference(traversal(c.src));
    if (ref) {
      EXPECT_TRUE(diags.empty()) << c.src;
      EXPECT_EQ(String(ref->Referenceable), c.want) << c.src;
      EXPECT_EQ(ref->Rest.size(), c.rest) << c.src;
      // Source must span the whole traversal, including the steps moved to Rest, so it is compared
      // with the range of a fresh parse.
      EXPECT_EQ(ref->Source.String(), traversal(c.src).SourceRange().String());
      continue;
    }
    // ASSERT and not EXPECT, because diags[0] is read next. A failure ends the whole test, so
    // later cases do not run.
    ASSERT_EQ(diags.size(), 1u) << c.src;
    const auto& d = *diags[0];
    EXPECT_EQ(d.Summary + " | " + d.Detail + " | " + d.Subject->String(), c.want) << c.src;
    // Reads back the extra that the parser attached; without it the error would carry no
    // evaluation result.
    auto result = qcf::DiagnosticExtra<diagnostics::Result>(d);
    ASSERT_TRUE(result) << c.src;
    EXPECT_EQ(result->EvaluateResult, types::EvaluateResult::kError);
  }
}

TEST(ReferencesForExpressionTest, FiltersAndKeepsEveryDiagnostic) {
  // Six traversals: var.d has an unknown root and yields the one diagnostic, the other five yield
  // references. local.a appears twice to show that duplicates are kept.
  auto [expr, parseDiags] =
      qcfsyntax::ParseExpression("local.a + input.b + attrs.c + var.d + local.a + prior_attrs.e", "e", {1, 1, 0});
  ASSERT_FALSE(parseDiags.HasErrors());
  auto names = [](const std::vector<Reference>& refs) {
    std::vector<std::string> out;
    for (const auto& r : refs) out.push_back(String(r.Referenceable));
    return out;
  };
  auto [all, diags] = ReferencesForExpression(expr);
  EXPECT_EQ(names(all), (std::vector<std::string>{"local.a", "input.b", "attrs.c", "local.a", "prior_attrs.e"}));
  EXPECT_EQ(diags.size(), 1u);
  // The filtered list keeps source order, so input.b stays between the two local.a entries.
  EXPECT_EQ(names(ReferencesForExpression(expr, LocalsAndInputs).first),
            (std::vector<std::string>{"local.a", "input.b", "local.a"}));
  EXPECT_EQ(names(ReferencesForExpression(expr, OnlyLocals).first), (std::vector<std::string>{"local.a", "local.a"}));
  auto [prior, priorDiags] = ReferencesForExpression(expr, OnlyPriorAttrs);
  EXPECT_EQ(names(prior), (std::vector<std::string>{"prior_attrs.e"}));
  EXPECT_EQ(priorDiags.size(), 1u);  // the unknown root is reported whatever the filter
}

}  // namespace
}  // namespace addrs
