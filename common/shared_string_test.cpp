#include "common/shared_string.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/textfmt.h"

namespace common {
namespace {

// Code written against a std::string file name keeps compiling and meaning
// the same with a SharedString in its place.
TEST(SharedString, ReadsLikeAString) {
  const std::string path = "policies/a-rather-long-file-name.policy.qcf";
  SharedString s = path;
  SharedString copy = s;
  EXPECT_EQ(copy.c_str(), s.c_str());  // the text is shared, not copied

  const std::string& asRef = s;
  std::string_view asView = s;
  EXPECT_EQ(asRef, path);
  EXPECT_EQ(asView, path);
  EXPECT_TRUE(s == path && path == s && s == "policies/a-rather-long-file-name.policy.qcf");
  EXPECT_TRUE(s != "other" && s < "q" && "a" < s);
  EXPECT_EQ(s.size(), path.size());
  EXPECT_TRUE(s.ends_with(".policy.qcf"));
  EXPECT_EQ("file " + s + ":1", "file " + path + ":1");
  EXPECT_EQ(Sprintf("%s|%q", s, s), path + "|\"" + path + "\"");
  std::ostringstream out;
  out << s;
  EXPECT_EQ(out.str(), path);
  std::map<std::string, int, std::less<>> byName{{path, 1}};
  EXPECT_EQ(byName.find(s)->second, 1);

  SharedString empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty, "");
  EXPECT_EQ(SharedString(""), empty);
  s = "other";
  EXPECT_EQ(copy, path);  // assignment never changes the shared text
}

TEST(SharedString, CopiesOnManyThreads) {
  const SharedString name = std::string(64, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&name] {
      for (int i = 0; i < 10000; ++i) {
        SharedString c = name;
        SharedString moved = std::move(c);
        ASSERT_EQ(moved.size(), 64u);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(name, std::string(64, 'x'));
}

}  // namespace
}  // namespace common
