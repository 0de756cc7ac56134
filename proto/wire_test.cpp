/*
 * Checks properties of the generated protobuf code that a schema edit could change without a
 * compile error. Two tests serialize and parse messages to see which fields count as present; the
 * last reads the service descriptors for method names and streaming flags.
 */
#include <gtest/gtest.h>

#include "proto/callback.grpc.pb.h"
#include "proto/policy.grpc.pb.h"

namespace {

// An absent context and an empty one must stay distinguishable after a
// round trip: the host shows "no enclosing block" only for the former.
TEST(WireTest, SnippetContextPresenceSurvivesTheWire) {
  proto::Snippet absent;
  absent.set_code("x = 1");
  // Copied so that the context is the only difference between the two byte strings.
  proto::Snippet empty = absent;
  empty.set_context("");

  const std::string absentBytes = absent.SerializeAsString();
  const std::string emptyBytes = empty.SerializeAsString();
  EXPECT_NE(absentBytes, emptyBytes);
  // Field 1, length-delimited, zero length.
  EXPECT_NE(emptyBytes.find(std::string("\x0a\x00", 2)), std::string::npos);

  proto::Snippet back;
  ASSERT_TRUE(back.ParseFromString(absentBytes));
  EXPECT_FALSE(back.has_context());
  // ParseFromString clears the message first, so nothing from the earlier parse remains in `back`.
  ASSERT_TRUE(back.ParseFromString(emptyBytes));
  EXPECT_TRUE(back.has_context());
  EXPECT_EQ(back.context(), "");
}

TEST(WireTest, MessagesLeaveOutAbsentRanges) {
  proto::EnforceBlockResult result;
  result.set_message("denied");
  proto::EnforceBlockResult back;
  ASSERT_TRUE(back.ParseFromString(result.SerializeAsString()));
  EXPECT_FALSE(back.has_range());
  EXPECT_FALSE(back.has_snippet());
}

TEST(WireTest, FullMethodNames) {
  // FindServiceByName returns null for a name the file does not define; the ASSERT_NE in the loop
  // stops the test before such a pointer is used.
  const std::vector<std::pair<const google::protobuf::ServiceDescriptor*, std::vector<std::string>>> services = {
      {proto::Policy::service_full_name() ? proto::PolicySetupRequest::descriptor()->file()->FindServiceByName("Policy")
                                          : nullptr,
       {"Setup", "EvaluateResource", "EvaluateProvider", "EvaluateModule"}},
      {proto::GetResourcesRequest::descriptor()->file()->FindServiceByName("CallbackService"),
       {"GetResources", "GetDataSource"}},
  };
  for (const auto& [service, methods] : services) {
    ASSERT_NE(service, nullptr);
    for (const std::string& name : methods) {
      const auto* method = service->FindMethodByName(name);
      ASSERT_NE(method, nullptr) << name;
      // This is the path gRPC calls use, such as "/proto.Policy/Setup", so a renamed package fails
      // here.
      EXPECT_EQ("/" + service->full_name() + "/" + method->name(),
                "/proto." + std::string(service->name()) + "/" + name);
      EXPECT_FALSE(method->client_streaming() || method->server_streaming()) << name;
    }
  }
}

}  // namespace
