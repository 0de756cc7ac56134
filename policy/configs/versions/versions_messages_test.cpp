/*
 * Pins how templates are filled: quoting with escapes, the doubled percent sign, a missing
 * argument and a lone final percent sign.
 */
#include "policy/configs/versions/versions_messages.h"

#include <gtest/gtest.h>

namespace configs::messages {
namespace {

TEST(FormatTest, VerbsTakeArgumentsInOrder) {
  EXPECT_EQ(Format("%q in %s: 100%%", {"a\"b", "src"}), "\"a\\\"b\" in src: 100%");
  EXPECT_EQ(Format("%s and %q", {"one"}), "one and %!q(MISSING)");
  EXPECT_EQ(Format("trailing %", {}), "trailing %");
}

}  // namespace
}  // namespace configs::messages
