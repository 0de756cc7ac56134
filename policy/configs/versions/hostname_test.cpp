/*
 * Checks the two host name conversions against tables of literal inputs and exact outputs,
 * including the full error texts. Accepted and rejected inputs have separate tables, and a round
 * trip joins the two functions. The abort on an invalid host is checked as a death test.
 */
#include "policy/configs/versions/hostname.h"

#include <gtest/gtest.h>

namespace configs {
namespace {

// Ports are compared by value here: 0443 disappears like 443, 08080 loses its zero, and 0 and
// 65535 are the accepted ends of the range.
TEST(ForComparisonTest, NormalisesHostAndPort) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"example.com", "example.com"},
      {"Example.COM", "example.com"},
      {"example.com:443", "example.com"},
      {"example.com:0443", "example.com"},
      {"example.com:8080", "example.com:8080"},
      {"example.com:08080", "example.com:8080"},
      {"example.com:0", "example.com:0"},
      {"localhost:65535", "localhost:65535"},
      {"example.com.", "example.com."},  // the root label may be written
      {"bücher.example", "xn--bcher-kva.example"},
      {"BÜCHER.Example:8443", "xn--bcher-kva.example:8443"},
      {"ｅｘａｍｐｌｅ．com", "example.com"},  // full-width letters and full stop map
      {"http:80", "http:80"},                 // a host may be called http
  };
  for (const Case& c : cases) {
    auto got = ForComparison(c.in);
    // ASSERT ends the test at the first rejected input, so the dereference below runs only on a
    // result that holds a value.
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.status().message();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(ForComparisonTest, RejectsWithReason) {
  // The fields own their text because the 64-letter label is concatenated at run time; a
  // string_view would outlive the temporary it points to.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "empty string is not a valid hostname"},
      {":8080", "empty string is not a valid hostname"},
      {"example.com:", "port portion contains non-digit characters"},
      {"example.com:80a", "port portion contains non-digit characters"},
      {"example.com:+80", "port portion contains non-digit characters"},
      {"example.com:8080:1", "port portion contains non-digit characters"},
      {"example.com:65536", "port number is greater than 65535"},
      {"example.com:99999999999999999999999", "port number is greater than 65535"},
      {"https://example.com", "need just a hostname and optional port number, not a full URL"},
      {"HTTP://example.com", "need just a hostname and optional port number, not a full URL"},
      {"a..b", "hostname contains empty label (two consecutive periods)"},
      {".example.com", "hostname contains empty label (two consecutive periods)"},
      {"example.com..", "hostname contains empty label (two consecutive periods)"},
      {"xn--bcher-kva.example",
       "hostname label \"xn--bcher-kva\" specified in punycode format; service hostnames must be given in unicode"},
      {"exa_mple.com", "invalid hostname \"exa_mple.com\": a label contains a character that is not allowed"},
      {"-example.com", "invalid hostname \"-example.com\": a label begins with a hyphen"},
      {"example-.com", "invalid hostname \"example-.com\": a label ends with a hyphen"},
      {"exa\xffmple.com", "invalid hostname \"exa\\xffmple.com\": a label contains a character that is not allowed"},
      {std::string(64, 'a') + ".com", "invalid hostname \"" + std::string(64, 'a') +
                                          ".com\": a label is longer than 63 bytes"},
  };
  for (const Case& c : cases) {
    auto got = ForComparison(c.in);
    // The streamed *got is evaluated only when the assertion fails, which is exactly when a value
    // exists.
    ASSERT_FALSE(got.ok()) << c.in << " gave " << *got;
    EXPECT_EQ(got.status().message(), c.want) << c.in;
  }
}

// ForDisplay takes the comparison form, so the punycode label turns back into Unicode while
// ":8080" passes through untouched. In the round trip, 443 is already gone before ForDisplay sees
// the name.
TEST(ForDisplayTest, ShowsUnicodeAndKeepsPort) {
  EXPECT_EQ(ForDisplay("example.com"), "example.com");
  EXPECT_EQ(ForDisplay("xn--bcher-kva.example:8080"), "bücher.example:8080");
  // Round trip through the comparison form.
  EXPECT_EQ(ForDisplay(*ForComparison("Bücher.Example:443")), "bücher.example");
}

TEST(ForDisplayDeathTest, InvalidHostIsAContractViolation) {
  // The underscore breaks the STD3 rules, so the conversion to Unicode fails and the process
  // aborts. The second argument is a pattern matched against what the dying process writes to
  // stderr.
  EXPECT_DEATH((void)ForDisplay("exa_mple.com"), "ForDisplay called on invalid Hostname: exa_mple.com");
}

}  // namespace
}  // namespace configs
