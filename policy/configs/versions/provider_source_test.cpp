/*
 * Checks single parts, whole provider sources, equality between spellings, error texts and the
 * abort on an empty address. Most cases sit in tables that pair an input with the exact result, so
 * a change to a message or to the normalisation shows up as a failed row. Rejections are compared
 * by their complete message, which also fixes the rule that was the first to fail.
 */
#include "policy/configs/versions/provider_source.h"

#include <gtest/gtest.h>

namespace configs {
namespace {

// Covers both outcomes in one table. "a.b" and the ideographic full stop get different messages:
// the first is caught by the search for an ASCII dot, the second only once ICU has mapped it.
TEST(ParseProviderPartTest, ProcessesOrExplains) {
  struct Case {
    std::string_view in;
    bool ok;
    std::string_view want;  // the processed text or the error
  } cases[] = {
      {"aws", true, "aws"},
      {"AWS", true, "aws"},
      {"my-provider2", true, "my-provider2"},
      {"Ｍｅｌｌｏｗ", true, "mellow"},  // full-width letters map to ASCII
      {"Äws", true, "äws"},
      {"A\xcc\x88ws", true, "äws"},  // decomposed Ä: lower-cased and composed (NFC)
      {"straße", true, "straße"},
      {"", false, "must have at least one character"},
      {"a.b", false, "dots are not allowed"},
      {"a--b", false, "cannot use multiple consecutive dashes"},
      {"-aws", false, "must contain only letters, digits, and dashes, and may not use leading or trailing dashes"},
      {"aws-", false, "must contain only letters, digits, and dashes, and may not use leading or trailing dashes"},
      {"a_b", false, "must contain only letters, digits, and dashes, and may not use leading or trailing dashes"},
      {"a b", false, "must contain only letters, digits, and dashes, and may not use leading or trailing dashes"},
      {"a\xff", false, "must contain only letters, digits, and dashes, and may not use leading or trailing dashes"},
      // The ideographic full stop maps to "." inside the processing.
      {"a\u3002b", false, "must contain only letters, digits, and dashes, and may not use leading or trailing dashes"},
  };
  for (const Case& c : cases) {
    auto got = ParseProviderPart(c.in);
    // This has to hold before the next check, because ok decides whether want is read as a value
    // or as an error text.
    ASSERT_EQ(got.ok(), c.ok) << c.in;
    EXPECT_EQ(got.ok() ? *got : got.status().message(), c.want) << c.in;
  }
}

TEST(ParseProviderSourceTest, ValidForms) {
  struct Case {
    std::string_view in;
    // Provider is filled in member order, type, namespace, host, which is the reverse of the
    // written order: "example.com/ns/t" becomes {"t", "ns", "example.com"}.
    Provider want;
    // Kept apart from want because the stored host and the shown host can differ: "bücher.example"
    // is stored as "xn--bcher-kva.example" and displayed in Unicode.
    std::string_view display;
  } cases[] = {
      {"aws", {"aws", "?", "registry.zorvane.io"}, "registry.zorvane.io/?/aws"},
      {"Mellowfen/AWS", {"aws", "mellowfen", "registry.zorvane.io"}, "registry.zorvane.io/mellowfen/aws"},
      {"-/aws", {"aws", "-", "registry.zorvane.io"}, "registry.zorvane.io/-/aws"},
      {"Registry.Zorvane.IO/-/aws", {"aws", "-", "registry.zorvane.io"}, "registry.zorvane.io/-/aws"},
      {"example.com:443/ns/t", {"t", "ns", "example.com"}, "example.com/ns/t"},
      {"Example.com:8443/NS/T", {"t", "ns", "example.com:8443"}, "example.com:8443/ns/t"},
      {"bücher.example/ns/t", {"t", "ns", "xn--bcher-kva.example"}, "bücher.example/ns/t"},
  };
  for (const Case& c : cases) {
    auto got = ParseProviderSource(c.in);
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.status().message();
    EXPECT_EQ(*got, c.want) << c.in;
    EXPECT_EQ(got->String(), c.display) << c.in;
  }
}

// Equality compares the three strings member by member, so different spellings match only because
// parsing has normalised them.
TEST(ParseProviderSourceTest, EquivalentSpellingsAreEqual) {
  const Provider a = *ParseProviderSource("mellowfen/aws");
  // The host is lower-cased and loses port 443, giving the default host that the short form
  // receives, and the other two parts become "mellowfen" and "aws".
  EXPECT_EQ(a, *ParseProviderSource("REGISTRY.zorvane.io:443/Mellowfen/AWS"));
  EXPECT_NE(a, *ParseProviderSource("othercorp/aws"));
  EXPECT_NE(a, *ParseProviderSource("aws"));  // "?" is not filled in here
  EXPECT_NE(a, *ParseProviderSource("example.com/mellowfen/aws"));
}

// Each input breaks a rule at a known stage: the shape first, then type, namespace, host, the
// legacy namespace and last the type prefix.
TEST(ParseProviderSourceTest, Errors) {
  // One text serves both shape failures, too many parts and an empty part. "a//b" splits into "a",
  // "" and "b", and the empty source is a single empty part.
  const std::string format =
      "Invalid provider source string: The \"source\" attribute must be in the format "
      "\"[hostname/][namespace/]name\"";
  const std::string partRule =
      "must contain only letters, digits, and dashes, and may not use leading or trailing dashes";
  struct Case {
    // Both fields own their text, since several expected messages are joined from partRule at run
    // time.
    std::string in, want;
  } cases[] = {
      {"a/b/c/d", format},
      {"", format},
      {"a//b", format},
      {"/aws", format},
      {"aws/", format},
      {"ns/a.b", "Invalid provider type: Invalid provider type \"a.b\" in source \"ns/a.b\": dots are not allowed\""},
      {"ns/a--b",
       "Invalid provider type: Invalid provider type \"a--b\" in source \"ns/a--b\": cannot use multiple "
       "consecutive dashes\""},
      {"ns/a_b", "Invalid provider type: Invalid provider type \"a_b\" in source \"ns/a_b\": " + partRule + "\""},
      {"n_s/aws",
       "Invalid provider namespace: Invalid provider namespace \"n_s\" in source \"n_s/aws\": " + partRule + "\""},
      {"?/aws", "Invalid provider namespace: Invalid provider namespace \"?\" in source \"?/aws\": " + partRule + "\""},
      {"exa_mple.com/ns/aws",
       "Invalid provider source hostname: Invalid provider source hostname namespace \"exa_mple.com\" in source "
       "\"exa_mple.com/ns/aws\": invalid hostname \"exa_mple.com\": a label contains a character that is not "
       "allowed\""},
      {"example.com:99999/ns/aws",
       "Invalid provider source hostname: Invalid provider source hostname namespace \"example.com:99999\" in "
       "source \"example.com:99999/ns/aws\": port number is greater than 65535\""},
      {"example.com/-/aws",
       "Invalid provider namespace: The legacy provider namespace \"-\" can be used only with hostname "
       "registry.zorvane.io."},
      {"zorvane-provider-aws",
       "Invalid provider type: Provider source \"registry.zorvane.io/?/zorvane-provider-aws\" has a type with the "
       "prefix \"zorvane-provider-\", which isn't valid. Although that prefix is often used in the names of version "
       "control repositories for Zorvane providers, provider source strings should not include it.\n\nDid you mean "
       "\"registry.zorvane.io/?/aws\"?"},
      {"Mellowfen/Zorvane-Provider-AWS",
       "Invalid provider type: Provider source \"registry.zorvane.io/mellowfen/zorvane-provider-aws\" has a type "
       "with the prefix \"zorvane-provider-\", which isn't valid. Although that prefix is often used in the names of "
       "version control repositories for Zorvane providers, provider source strings should not include it.\n\nDid "
       "you mean \"registry.zorvane.io/mellowfen/aws\"?"},
      {"ns/zorvane-aws",
       "Invalid provider type: Provider source \"registry.zorvane.io/ns/zorvane-aws\" has a type with the prefix "
       "\"zorvane-\", which isn't allowed because it would be redundant to name a Zorvane provider with that "
       "prefix. If you are the author of this provider, rename it to not include the prefix."},
  };
  for (const Case& c : cases) {
    auto got = ParseProviderSource(c.in);
    // Stops at the first source that is accepted by mistake, before its status is read as an
    // error.
    ASSERT_FALSE(got.ok()) << c.in;
    EXPECT_EQ(got.status().message(), c.want) << c.in;
  }
}

// Callers that build diagnostics need the two halves separately, so this pins the wrapping as well
// as the joined message that the table above compares.
TEST(ParseProviderSourceTest, ErrorKeepsSummaryAndDetailApart) {
  auto got = ParseProviderSource("ns/a.b");
  ASSERT_FALSE(got.ok());
  // Is() is given the summary alone, without the detail that follows it in the full message.
  EXPECT_TRUE(got.status().Is("Invalid provider type"));
  EXPECT_EQ(got.status().Cause().message(), "Invalid provider type \"a.b\" in source \"ns/a.b\": dots are not allowed\"");
}

TEST(ProviderDeathTest, ZeroAddressHasNoDisplayForm) {
  // Provider{} leaves all three strings empty, which is what IsZero tests, so String aborts before
  // it tries to convert the empty host. The cast to void marks the result as deliberately dropped.
  EXPECT_DEATH((void)Provider{}.String(), "called String on zero-value addrs.Provider");
}

}  // namespace
}  // namespace configs
