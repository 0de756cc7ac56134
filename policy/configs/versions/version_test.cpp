/*
 * Tests of version parsing and ordering. Tables of literal texts go through NewVersion, and the
 * results are checked piece by piece or handed to Compare. Accepted texts must yield the canonical
 * form, the written segment count, the pre-release and the metadata, while rejected ones must
 * yield an exact error message. The tables of accepted texts share one parsing helper that reports
 * which text failed.
 */
#include "policy/configs/versions/version.h"

#include <gtest/gtest.h>

namespace configs {
namespace {

// Returns a value, so it cannot use the ASSERT_ macros, which need a void function; ADD_FAILURE
// names the text and the parser's message.
Version mustParse(std::string_view text) {
  auto v = NewVersion(text);
  if (!v.ok()) ADD_FAILURE() << text << ": " << v.status().message();
  return std::move(v).value();
}

TEST(NewVersionTest, ParsesPiecesAndCanonicalText) {
  struct Case {
    std::string_view in, canonical;
    size_t si;
    std::string_view pre, metadata;
  } cases[] = {
      {"1.2.3", "1.2.3", 3, "", ""},
      {"v1.2.3-beta.1+build.5", "1.2.3-beta.1+build.5", 3, "beta.1", "build.5"},
      {"1.2", "1.2.0", 2, "", ""},
      {"1", "1.0.0", 1, "", ""},
      {"1.2.3.4", "1.2.3.4", 4, "", ""},
      {"01.002.3", "1.2.3", 3, "", ""},
      {"9223372036854775807.0.0", "9223372036854775807.0.0", 3, "", ""},
      {"1.2.3beta", "1.2.3-beta", 3, "beta", ""},
      {"1.2.3-1.x~y", "1.2.3-1.x~y", 3, "1.x~y", ""},
      {"1.2.3--x", "1.2.3--x", 3, "-x", ""},  // the first dash introduces, the second belongs
      {"1.2.3-", "1.2.3--", 3, "-", ""},      // a lone dash is its own pre-release
      {"1.2.3-.x", "1.2.3--.x", 3, "-.x", ""},
      {"1.2.3-+x", "1.2.3--+x", 3, "-", "x"},
      {"1.2-rc1", "1.2.0-rc1", 2, "rc1", ""},
      {"1.2.3+a.b-c~d", "1.2.3+a.b-c~d", 3, "", "a.b-c~d"},
  };
  for (const Case& c : cases) {
    const Version v = mustParse(c.in);
    EXPECT_EQ(v.String(), c.canonical) << c.in;
    // Counts what was written, not what is stored: "1.2" gives 2 although its canonical text is
    // 1.2.0.
    EXPECT_EQ(v.SegmentsWritten(), c.si) << c.in;
    EXPECT_EQ(v.Prerelease(), c.pre) << c.in;
    EXPECT_EQ(v.Metadata(), c.metadata) << c.in;
    EXPECT_EQ(v.Original(), c.in);
    EXPECT_GE(v.Segments().size(), 3u) << c.in;
  }
}

TEST(NewVersionTest, RejectsMalformedText) {
  for (std::string_view in : {"", "v", "V1.2.3", "x1", ".1", "1.", "1..2", "1.2.x", "1.2.3.", "1.2.3-beta.",
                              "1.2.3-be..ta", "1.2.3+", "1.2.3+a..b", "1.2.3+a+b", " 1.2.3", "1.2.3 ", "1.2.3_4",
                              "1.2.3-be ta", "-1.2.3", "1,2,3", ">= 1.2.3"}) {
    auto v = NewVersion(in);
    ASSERT_FALSE(v.ok()) << in;
    // The message repeats the whole input, so for the empty text it ends right after the colon and
    // space.
    EXPECT_EQ(v.status().message(), "malformed version: " + std::string(in));
  }
}

TEST(NewVersionTest, SegmentOverflowNamesTheNumber) {
  // The second segment is one above the largest int64_t, 9223372036854775807, which the parsing
  // table accepts. The text is well formed, so the error is about range and quotes just that
  // segment.
  auto v = NewVersion("1.9223372036854775808");
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.status().message(), "error parsing version: parsing \"9223372036854775808\": value out of range");
}

TEST(CompareTest, Table) {
  struct Case {
    std::string_view a, b;
    int want;
    bool symmetric = true;  // Compare(b, a) == -want
  } cases[] = {
      {"1.2.3", "1.2.3", 0},
      {"1.2", "1.2.0", 0},
      {"v1.2.3", "1.2.3", 0},
      {"1.2.3", "1.2.4", -1},
      {"1.10.0", "1.9.0", 1},
      {"2", "1.99.99", 1},
      {"1.2.3+a", "1.2.3+b", 0},  // metadata never orders
      {"1.2.3-beta+a", "1.2.3-beta+b", 0},
      {"1.2.3.0", "1.2.3", 0},
      {"1.2.3.1", "1.2.3", 1},
      {"1.2.3.0-beta", "1.2.3", 0},  // different lengths: pre-releases not considered
      {"1.2.0-beta", "1.2.0", -1},
      {"1.2.0-alpha.10", "1.2.0-alpha.9", 1},
      {"1.2.0-alpha", "1.2.0-alpha.1", -1},
      {"1.2.0-alpha.1", "1.2.0-alpha.beta", -1},  // numbers below words
      {"1.2.0-alpha.beta", "1.2.0-alpha", -1},    // a missing part is above a word
      {"1.2.0-beta", "1.2.0-alpha", 1},
      {"1.2.0-rc.1", "1.2.0-rc.2", -1},
      {"1.2.0-1", "1.2.0-rc", -1},
      {"1.2.0-99999999999999999999999", "1.2.0-99999999999999999999998", 1},  // beyond 64 bits
      {"1.2.0-01", "1.2.0-1", -1, false},  // same number written differently: the left is lower
      {"1.2.0-1", "1.2.0-01", -1, false},
  };
  for (const Case& c : cases) {
    const Version a = mustParse(c.a), b = mustParse(c.b);
    EXPECT_EQ(Compare(a, b), c.want) << c.a << " vs " << c.b;
    // Swapping the sides normally flips the sign. 1.2.0-01 and 1.2.0-1 give -1 both ways, where
    // -want would be 1, so those rows skip this check.
    if (c.symmetric) {
      EXPECT_EQ(Compare(b, a), -c.want) << c.b << " vs " << c.a;
    }
  }
}

}  // namespace
}  // namespace configs
