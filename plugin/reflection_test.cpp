// Reflection answers on one stream, each holding only its own content.
#include "plugin/reflection.h"

#include <filesystem>
#include <string>

#include <google/protobuf/descriptor.pb.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/server_builder.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plugin/grpc_controller.grpc.pb.h"
#include "plugin/grpc_stdio.pb.h"
#include "plugin/server_reflection.grpc.pb.h"
#include "plugin/unix_socket.h"

namespace plugin {
namespace {

namespace refl = grpc::reflection::v1alpha;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Runs a real server on a Unix socket and puts all its questions on a single stream, since content
// carried over between answers could not show with one stream per question.
TEST(ReflectionTest, EveryAnswerOnAStreamStandsAlone) {
  auto dir = PrivateSocketDir::Create();
  ASSERT_TRUE(dir.ok());
  const std::string path = (*dir)->NewPath();
  // Declared before the server, so it is destroyed after it. No controller method is called; the
  // test needs just its name in the list.
  GRPCController::Service controller;
  grpc::ServerBuilder builder;
  builder.AddListeningPort("unix:" + path, grpc::InsecureServerCredentials());
  builder.SetOption(ReflectionOption());
  builder.RegisterService(&controller);
  auto server = builder.BuildAndStart();
  ASSERT_TRUE(server);

  auto stub = refl::ServerReflection::NewStub(grpc::CreateChannel("unix:" + path, grpc::InsecureChannelCredentials()));
  grpc::ClientContext ctx;
  // A server that stops answering then fails the test after 10 seconds instead of hanging it.
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  auto stream = stub->ServerReflectionInfo(&ctx);

  // Strict lock-step: one write, then one read, so an answer belongs to the question just asked. A
  // failure is recorded but does not stop the test; the caller then gets an empty response.
  auto ask = [&](const refl::ServerReflectionRequest& request) {
    EXPECT_TRUE(stream->Write(request));
    refl::ServerReflectionResponse response;
    EXPECT_TRUE(stream->Read(&response));
    return response;
  };
  refl::ServerReflectionRequest list;
  list.set_list_services("*");
  refl::ServerReflectionRequest symbol;
  symbol.set_file_containing_symbol("plugin.GRPCController");

  // Alternates two kinds of question for three rounds, so leftovers from an earlier answer would
  // show as extra names or a second descriptor.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const refl::ServerReflectionResponse services = ask(list);
    std::vector<std::string> names;
    for (const auto& s : services.list_services_response().service()) names.push_back(s.name());
    // The reflection service lists itself too. The order of the names is left open.
    EXPECT_THAT(names, UnorderedElementsAre("plugin.GRPCController", "grpc.reflection.v1alpha.ServerReflection"));

    const refl::ServerReflectionResponse files = ask(symbol);
    // The answer includes dependencies, so a count of 1 also relies on this .proto file importing
    // nothing.
    ASSERT_EQ(files.file_descriptor_response().file_descriptor_proto_size(), 1);
    google::protobuf::FileDescriptorProto file;
    ASSERT_TRUE(file.ParseFromString(files.file_descriptor_response().file_descriptor_proto(0)));
    EXPECT_EQ(file.name(), "plugin/grpc_controller.proto");
    EXPECT_EQ(files.original_request().file_containing_symbol(), "plugin.GRPCController");
  }

  // A file with dependencies comes with each of them once; misses are errors.
  // (Naming a message links the file into this test's descriptor pool.)
  ASSERT_NE(StdioData::descriptor(), nullptr);
  refl::ServerReflectionRequest byName;
  byName.set_file_by_filename("plugin/grpc_stdio.proto");
  const refl::ServerReflectionResponse stdio = ask(byName);
  std::vector<std::string> fileNames;
  for (const std::string& bytes : stdio.file_descriptor_response().file_descriptor_proto()) {
    google::protobuf::FileDescriptorProto file;
    ASSERT_TRUE(file.ParseFromString(bytes));
    fileNames.push_back(file.name());
  }
  // Order matters here: the walk sends the file asked for first, then its import.
  EXPECT_THAT(fileNames, ElementsAre("plugin/grpc_stdio.proto", "google/protobuf/empty.proto"));

  // A miss must not end the stream: it comes back as an error inside a normal response.
  refl::ServerReflectionRequest missing;
  missing.set_file_containing_symbol("no.such.Symbol");
  const refl::ServerReflectionResponse notFound = ask(missing);
  EXPECT_EQ(notFound.error_response().error_code(), static_cast<int>(grpc::StatusCode::NOT_FOUND));
  EXPECT_EQ(notFound.error_response().error_message(), "Symbol not found.");
  EXPECT_FALSE(notFound.has_file_descriptor_response());

  // Makes the server's Read return false, so its handler leaves the loop and Finish receives its
  // OK.
  stream->WritesDone();
  EXPECT_TRUE(stream->Finish().ok());
  server->Shutdown();
}

}  // namespace
}  // namespace plugin
