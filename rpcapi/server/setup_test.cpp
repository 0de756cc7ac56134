#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rpcapi/server/grpc_server.h"
#include "valuecodec/value_msgpack.h"

namespace server {
namespace {

namespace fs = std::filesystem;

// Setup and evaluations called directly, without a host: no broker and no
// callback service, so only provider and module calls can evaluate.
class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("zv-setup-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(const std::string& name, const std::string& content) {
    fs::create_directories((root_ / name).parent_path());
    std::ofstream(root_ / name) << content;
  }

  proto::PolicySetupResponse setup(const std::vector<std::string>& locations) {
    proto::PolicySetupRequest request;
    for (const std::string& loc : locations) request.add_source_locations(loc);
    proto::PolicySetupResponse response;
    const grpc::Status st = server_.Setup(nullptr, &request, &response);
    EXPECT_TRUE(st.ok()) << st.error_message();
    return response;
  }

  fs::path root_;
  GrpcServer server_{nullptr, logging::Logger()};
};

// The empty location is the working directory, which always has an absolute
// form: only the directory listing fails.
TEST_F(SetupTest, EmptyLocationIsOnlyAnUnreadableDirectory) {
  const proto::PolicySetupResponse response = setup({""});
  ASSERT_EQ(response.diagnostics_size(), 1) << response.DebugString();
  EXPECT_EQ(response.diagnostics(0).summary(), "Failed to read directory");
  EXPECT_EQ(response.diagnostics(0).result().result(), proto::SETUP_ERROR_EVALUATE_RESULT);
}

// Policies name their file by the location's absolute form, without the
// "." and ".." steps the location was written with.
TEST_F(SetupTest, PolicyFilesUnderTheNormalAbsoluteLocation) {
  write("sets/cloud/main.policy.qcf", R"(
provider_policy "cloud" "region" {
  enforce {
    condition = attrs.region == "eu"
  }
}
)");
  fs::create_directories(root_ / "other");
  const proto::PolicySetupResponse response = setup({(root_ / "other" / ".." / "sets" / "." / "cloud").string()});
  ASSERT_EQ(response.diagnostics_size(), 0) << response.DebugString();

  proto::PolicyEvaluateProviderRequest request;
  request.set_provider_type("cloud");
  request.mutable_attrs()->set_raw(*valuecodec::MarshalValue(value::ObjectVal({{"region", value::StringVal("eu")}}),
                                                             value::Type::DynamicPseudoType()));
  proto::PolicyEvaluateProviderResponse evaluated;
  ASSERT_TRUE(server_.EvaluateProvider(nullptr, &request, &evaluated).ok());
  ASSERT_EQ(evaluated.policy_details_size(), 1) << evaluated.DebugString();
  EXPECT_EQ(evaluated.result(), proto::ALLOW_EVALUATE_RESULT);
  EXPECT_EQ(evaluated.policy_details(0).file(), (root_ / "sets" / "cloud" / "main.policy.qcf").string());
}

// The engine is kept even when the callback service cannot be reached, so a
// second Setup is refused all the same.
TEST_F(SetupTest, SecondSetupIsRefusedAfterAFailedDial) {
  proto::PolicySetupRequest request;
  request.set_callback_service(5);
  proto::PolicySetupResponse response;
  const grpc::Status failed = server_.Setup(nullptr, &request, &response);
  EXPECT_EQ(failed.error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_THAT(failed.error_message(), ::testing::StartsWith("failed to dial callback service: "));

  const grpc::Status again = server_.Setup(nullptr, &request, &response);
  EXPECT_EQ(again.error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(again.error_message(), "zorvane policy already setup");
}

}  // namespace
}  // namespace server
