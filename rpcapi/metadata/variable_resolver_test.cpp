/*
 * Exercises the resolver with real files, the process environment and values built in memory. File
 * tests write metadata through the fixture's helper, load the directory it returns, and compare
 * the getters, the rendered inputs or the error text. The tags test changes an environment
 * variable that the whole process shares, so it unsets it at the end. The `meta` test needs no
 * files: it merges tags and compares whole objects.
 */
#include "rpcapi/metadata/variable_resolver.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace metadata {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class VariableResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep the directories of different tests, and of runs in
    // parallel processes, apart.
    root_ = fs::temp_directory_path() / ("zv-metadata-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root_);
  }
  // Also removes the socket file that one test binds, which closing its descriptor leaves behind.
  void TearDown() override { fs::remove_all(root_); }

  // A policy-set directory holding `metadata` as its metadata file (none when empty).
  std::string set(const std::string& name, const std::string& metadata = "") {
    const fs::path dir = root_ / name;
    fs::create_directories(dir);
    // The temporary stream is destroyed at the end of the statement, so the text is flushed and
    // the file closed before a test loads it.
    if (!metadata.empty()) std::ofstream(dir / ".zvpolicy.metadata.json") << metadata;
    return dir.string();
  }

  fs::path root_;
};

TEST_F(VariableResolverTest, VariablesBecomeInputTexts) {
  VariableResolver r;
  ASSERT_TRUE(r.LoadPolicySetMetadata(set("a", R"({"variables": {
      "region": "eu", "count": 3, "flags": [true], "half": 0.5, "big": 1e21, "tiny": 1e-7,
      "huge": 12345678901234567891, "nested": {"z": null, "a": {"b": "x\"y"}}, "ratio": 2.50}})"))
                  .ok());
  // Strings lose their outer quotes only at the top level, so `eu` is bare while the nested x\"y
  // stays quoted and escaped. The keys of "nested" come back sorted, a before z, and 2.50 loses
  // its trailing zero.
  const std::map<std::string, std::string> want = {
      {"region", "eu"},
      {"count", "3"},
      {"flags", "[true]"},
      {"half", "0.5"},
      {"big", "1e+21"},
      {"tiny", "1e-7"},
      // Numbers are 64-bit floats: the integer loses its last digits.
      {"huge", "12345678901234567000"},
      {"nested", R"({"a":{"b":"x\"y"},"z":null})"},
      {"ratio", "2.5"},
  };
  std::map<std::string, std::string> got;
  for (const auto& [name, input] : r.ResolveInputs()) {
    // The cast is to a reference, so an input of another type throws and fails the test.
    got.emplace(name, dynamic_cast<const lang::StringInput&>(*input).Value);
  }
  EXPECT_EQ(got, want);
}

// A set's name, level, variables and sensitive names come from its own file
// only; the stack carries over from the sets loaded before it.
TEST_F(VariableResolverTest, PerSetFieldsNeverLeakIntoTheNextSet) {
  // One resolver goes through all loads below, since the test is about what stays behind from one
  // set to the next.
  VariableResolver r;
  ASSERT_TRUE(r.LoadPolicySetMetadata(set("first", R"({"policy_set_name": "first",
      "enforcement_level": "mandatory", "variables": {"token": "s3cr3t"},
      "sensitive_variables": ["token"],
      "stack_metadata": {"stack_name": "s", "deployment_name": "d", "deployment_group": "g"}})"))
                  .ok());
  EXPECT_EQ(r.GetPolicySetName(), "first");
  EXPECT_EQ(r.GetPolicySetEnforcementLevel(), "mandatory");
  EXPECT_THAT(r.GetSensitiveVariables(), ElementsAre("token"));

  // Covers both ways a set can lack these fields: no file at all, and a file that has only
  // variables.
  for (const std::string& metadata : {std::string(), std::string(R"({"variables": {"x": 1}})")}) {
    SCOPED_TRACE(metadata);
    // The text's length makes the names differ, next0 and next23, so each pass gets a directory of
    // its own.
    ASSERT_TRUE(r.LoadPolicySetMetadata(set("next" + std::to_string(metadata.size()), metadata)).ok());
    EXPECT_EQ(r.GetPolicySetName(), "");
    EXPECT_EQ(r.GetPolicySetEnforcementLevel(), std::nullopt);
    EXPECT_THAT(r.GetSensitiveVariables(), IsEmpty());
    EXPECT_EQ(r.ResolveInputs().count("token"), 0u);
    EXPECT_EQ(r.GetStackName(), "s");
    EXPECT_EQ(r.GetDeploymentGroup(), "g");
  }

  // An invalid file leaves the set with nothing of its own, and the stack as it was.
  ASSERT_TRUE(r.LoadPolicySetMetadata(set("again", R"({"policy_set_name": "again",
      "stack_metadata": {"stack_name": "t"}})")).ok());
  EXPECT_EQ(r.GetStackName(), "t");
  EXPECT_EQ(r.GetDeploymentName(), "");  // a present stack replaces all three
  // The name sorts before "variables" and decodes well before the array is refused. The empty name
  // checked below therefore shows that a half-decoded record is not committed, and that "again"
  // was cleared.
  const std::string broken = set("broken", R"({"policy_set_name": "broken", "variables": [1]})");
  const common::Status st = r.LoadPolicySetMetadata(broken);
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.message(), StartsWith("failed to parse metadata file " + broken + "/.zvpolicy.metadata.json: "));
  EXPECT_EQ(r.GetPolicySetName(), "");
  EXPECT_EQ(r.GetStackName(), "t");
}

TEST_F(VariableResolverTest, DecodingRules) {
  struct Case {
    std::string metadata;
    std::string wantError;  // substring; empty for success
    std::string wantName;
    std::optional<std::string> wantLevel;
  };
  // The successful cases cover keys in other letter case, an unknown key, an unrecognised level,
  // null fields and a file that is just null. The failing ones give wrong types at different
  // places, cut-off text, and 300 nested arrays against the limit of 256.
  const Case cases[] = {
      {R"({"Policy_Set_Name": "folded", "ENFORCEMENT_LEVEL": "advisory", "unknown": 1})", "", "folded",
       "advisory"},
      {R"({"policy_set_name": "x", "enforcement_level": "mandatory_overridable"})", "", "x", std::nullopt},
      {R"({"policy_set_name": null, "tags": {"a": "b"}})", "", "", std::nullopt},
      {R"(null)", "", "", std::nullopt},
      {R"({"policy_set_name": 7})", "cannot unmarshal number into field \"policy_set_name\" of type string", "",
       std::nullopt},
      {R"({"tags": {"a": 1}})", "cannot unmarshal number", "", std::nullopt},
      {R"({"sensitive_variables": "token"})", "cannot unmarshal string", "", std::nullopt},
      {R"({"stack_metadata": []})", "cannot unmarshal array", "", std::nullopt},
      {R"(["not", "an", "object"])", "cannot unmarshal array", "", std::nullopt},
      {R"({"policy_set_name": )", "parse error", "", std::nullopt},
      {std::string(300, '[') + std::string(300, ']'), "nesting deeper than 256 levels", "", std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Cut to 80 characters because the nesting case alone is 600 long.
    SCOPED_TRACE(c.metadata.substr(0, 80));
    VariableResolver r;
    const common::Status st = r.LoadPolicySetMetadata(set("case" + std::to_string(n++), c.metadata));
    if (c.wantError.empty()) {
      ASSERT_TRUE(st.ok()) << st.message();
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_THAT(st.message(), HasSubstr(c.wantError));
    }
    // Checked after failures too: a refused file must leave the name empty and the level unset.
    EXPECT_EQ(r.GetPolicySetName(), c.wantName);
    EXPECT_EQ(r.GetPolicySetEnforcementLevel(), c.wantLevel);
  }
}

TEST_F(VariableResolverTest, UnreadableMetadataIsAnError) {
  const std::string dir = set("dir");
  // A directory takes the metadata file's name, so the path exists but has no content to read.
  fs::create_directory(fs::path(dir) / ".zvpolicy.metadata.json");
  VariableResolver r;
  const common::Status st = r.LoadPolicySetMetadata(dir);
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.message(), StartsWith("failed to read metadata file "));

  // A socket can be examined but not opened: the system's reason is kept.
  const std::string sockDir = set("socket");
  const std::string sockPath = sockDir + "/.zvpolicy.metadata.json";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path is a short fixed array. A long temporary path stops the test here instead of
  // overrunning it; the strict comparison leaves room for the terminator that the copy includes.
  ASSERT_LT(sockPath.size(), sizeof(addr.sun_path));
  std::memcpy(addr.sun_path, sockPath.c_str(), sockPath.size() + 1);
  // bind is what creates the socket's entry in the file system.
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
  const common::Status sock = r.LoadPolicySetMetadata(sockDir);
  ::close(fd);
  // The full text is compared: ENXIO is what open gives for a socket, so this shows that the errno
  // of the failed open reaches the message.
  EXPECT_EQ(sock.message(), "failed to read metadata file " + sockPath + ": open " + sockPath + ": " +
                                std::generic_category().message(ENXIO));

  // A file in place of the directory cannot be examined.
  const std::string notDir = set("plain") + "/file";
  // The "directory" passed below is a regular file, so looking beneath it gives ENOTDIR and not
  // the "no such file" that a load accepts.
  std::ofstream(notDir) << "{}";
  const std::string notDirPath = notDir + "/.zvpolicy.metadata.json";
  EXPECT_EQ(r.LoadPolicySetMetadata(notDir).message(), "failed to stat metadata file " + notDirPath + ": stat " +
                                                           notDirPath + ": " +
                                                           std::generic_category().message(ENOTDIR));

  // A directory that does not exist has no metadata file: no error.
  EXPECT_TRUE(r.LoadPolicySetMetadata((root_ / "missing").string()).ok());
}

TEST(TagsTest, LoadFromEnvironment) {
  struct Case {
    const char* env;  // nullptr: unset
    bool ok;
    std::optional<std::map<std::string, std::string>> want;
  };
  // Unset and empty both mean no tags without an error. One value that is not a string fails the
  // whole object, even though "env" was decoded before it.
  const Case cases[] = {
      {nullptr, true, std::nullopt},
      {"", true, std::nullopt},
      {R"({"env":"prod","team":"core"})", true, std::map<std::string, std::string>{{"env", "prod"}, {"team", "core"}}},
      {R"({"env":"prod","n":1})", false, std::nullopt},
      {R"(["env"])", false, std::nullopt},
      {"{", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env ? c.env : "(unset)");
    // Each case sets or unsets the variable itself, so none sees the value of the case before it.
    if (c.env) {
      ::setenv("ZV_POLICY_TAGS", c.env, 1);
    } else {
      ::unsetenv("ZV_POLICY_TAGS");
    }
    auto tags = LoadZVHTagsFromEnv();
    ASSERT_EQ(tags.ok(), c.ok);
    // A failed result holds no value, so it is read only when success was expected and confirmed
    // above.
    if (c.ok) {
      EXPECT_EQ(*tags, c.want);
    }
  }
  ::unsetenv("ZV_POLICY_TAGS");
}

TEST(EnhanceMetadataTest, AddsWorkspaceAndStack) {
  VariableResolver r;
  const value::Value emptyStack = stackObject("", "", "");

  auto fromNull = r.EnhanceMetadata(value::NullVal(value::Type::DynamicPseudoType()));
  ASSERT_TRUE(fromNull.ok());
  EXPECT_TRUE(fromNull->RawEquals(value::ObjectVal(
      {{"zvh_workspace", value::ObjectVal({{"tags", value::EmptyObjectVal()}})}, {"zvh_stack", emptyStack}})));

  // The second merge overwrites env and adds team, so the expected tags are env = "staging" and
  // team = "core".
  r.MergeTags({{"env", "prod"}});
  r.MergeTags({{"env", "staging"}, {"team", "core"}});
  // One attribute for each treatment: "type" passes through, the workspace keeps its id but has
  // its tags replaced although they were a string, and the stack string gives way to the object.
  const value::Value meta = value::ObjectVal({
      {"type", value::StringVal("aws_s3_bucket")},
      {"zvh_workspace", value::ObjectVal({{"id", value::StringVal("ws-1")}, {"tags", value::StringVal("old")}})},
      {"zvh_stack", value::StringVal("replaced")},
  });
  auto enhanced = r.EnhanceMetadata(meta);
  ASSERT_TRUE(enhanced.ok());
  const value::Value tags = value::ObjectVal({{"env", value::StringVal("staging")}, {"team", value::StringVal("core")}});
  EXPECT_TRUE(enhanced->RawEquals(value::ObjectVal({
      {"type", value::StringVal("aws_s3_bucket")},
      {"zvh_workspace", value::ObjectVal({{"id", value::StringVal("ws-1")}, {"tags", tags}})},
      {"zvh_stack", emptyStack},
  }))) << enhanced->GoString();

  // A value that is neither null nor an object is refused, and the message names its type.
  auto bad = r.EnhanceMetadata(value::StringVal("x"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.status().message(), "originalMeta must be of type Object, got string");
}

}  // namespace
}  // namespace metadata
