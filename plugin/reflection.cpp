/*
 * Lets clients ask a running gRPC server which services it has and fetch the descriptors behind
 * them. A builder option adds a plugin, the plugin registers the service during the build and
 * later passes it the server's service list. The handlers then take the requests of a stream in
 * turn, look each one up in the descriptors linked into the process and write one response. Calls
 * share that service list, which a mutex guards.
 */
#include "plugin/reflection.h"

#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <grpcpp/impl/server_builder_plugin.h>
#include <grpcpp/impl/server_initializer.h>

#include "plugin/server_reflection.grpc.pb.h"

namespace plugin {
namespace {

namespace refl = grpc::reflection::v1alpha;
using google::protobuf::DescriptorPool;
using google::protobuf::FileDescriptor;

class ReflectionService final : public refl::ServerReflection::Service {
 public:
  // Replaces the whole list under the lock the handlers take, so a request sees the old list or
  // the new one, not a mix.
  void SetServices(std::vector<std::string> names) {
    std::lock_guard<std::mutex> lock(mu_);
    services_ = std::move(names);
  }

  grpc::Status ServerReflectionInfo(
      grpc::ServerContext*,
      grpc::ServerReaderWriter<refl::ServerReflectionResponse, refl::ServerReflectionRequest>* stream) override {
    refl::ServerReflectionRequest request;
    // Read returns false once the client has finished writing or the call is broken. That and a
    // failed Write both end the call with OK.
    while (stream->Read(&request)) {
      // A fresh answer per request: nothing of an earlier one carries over.
      refl::ServerReflectionResponse response;
      answer(request, response);
      if (!stream->Write(response)) break;
    }
    return grpc::Status::OK;
  }

 private:
  void answer(const refl::ServerReflectionRequest& request, refl::ServerReflectionResponse& response) {
    response.set_valid_host(request.host());
    *response.mutable_original_request() = request;
    // Knows just the .proto files whose generated code is linked into this process; other names
    // end as NOT_FOUND.
    const DescriptorPool* pool = DescriptorPool::generated_pool();
    switch (request.message_request_case()) {
      case refl::ServerReflectionRequest::kListServices: {
        std::lock_guard<std::mutex> lock(mu_);
        // The text sent with the request is not looked at: "*" and any other value give the full
        // list.
        for (const std::string& name : services_) {
          response.mutable_list_services_response()->add_service()->set_name(name);
        }
        return;
      }
      case refl::ServerReflectionRequest::kFileByFilename:
        return files(pool->FindFileByName(request.file_by_filename()), "File not found.", response);
      case refl::ServerReflectionRequest::kFileContainingSymbol:
        return files(pool->FindFileContainingSymbol(request.file_containing_symbol()), "Symbol not found.",
                     response);
      case refl::ServerReflectionRequest::kFileContainingExtension: {
        const auto& ext = request.file_containing_extension();
        const auto* type = pool->FindMessageTypeByName(ext.containing_type());
        // An unknown type skips the lookup by number, so it gets the same "Extension not found."
        // as an unknown number.
        const auto* field = type ? pool->FindExtensionByNumber(type, ext.extension_number()) : nullptr;
        return files(field ? field->file() : nullptr, "Extension not found.", response);
      }
      case refl::ServerReflectionRequest::kAllExtensionNumbersOfType: {
        const auto* type = pool->FindMessageTypeByName(request.all_extension_numbers_of_type());
        if (type == nullptr) return error(grpc::StatusCode::NOT_FOUND, "Type not found.", response);
        std::vector<const google::protobuf::FieldDescriptor*> extensions;
        // A known type without extensions is a success with an empty number list, unlike an
        // unknown type.
        pool->FindAllExtensions(type, &extensions);
        auto* out = response.mutable_all_extension_numbers_response();
        out->set_base_type_name(type->full_name());
        for (const auto* f : extensions) out->add_extension_number(f->number());
        return;
      }
      // Also reached when the request has no question set.
      default:
        return error(grpc::StatusCode::UNIMPLEMENTED, "The server does not implement the requested method.",
                     response);
    }
  }

  // The file and every file it depends on, each once.
  static void files(const FileDescriptor* file, const char* notFound, refl::ServerReflectionResponse& response) {
    if (file == nullptr) return error(grpc::StatusCode::NOT_FOUND, notFound, response);
    auto* out = response.mutable_file_descriptor_response();
    // Breadth-first walk. Files are marked when queued, not when sent, so a shared import goes out
    // once: if a imports b and c, and both import d, the order is a, b, c, d.
    std::set<const FileDescriptor*> seen{file};
    std::deque<const FileDescriptor*> todo{file};
    while (!todo.empty()) {
      const FileDescriptor* f = todo.front();
      todo.pop_front();
      google::protobuf::FileDescriptorProto proto;
      f->CopyTo(&proto);
      proto.SerializeToString(out->add_file_descriptor_proto());
      for (int i = 0; i < f->dependency_count(); ++i) {
        if (seen.insert(f->dependency(i)).second) todo.push_back(f->dependency(i));
      }
    }
  }

  static void error(grpc::StatusCode code, const char* message, refl::ServerReflectionResponse& response) {
    // The response holds one kind of answer, so setting the error replaces any other kind.
    // NOT_FOUND goes out as the number 5.
    response.mutable_error_response()->set_error_code(static_cast<int32_t>(code));
    response.mutable_error_response()->set_error_message(message);
  }

  std::mutex mu_;
  std::vector<std::string> services_;  // GUARDED_BY(mu_)
};

// Registers the service once the server exists and hands it the final service list.
class ReflectionPlugin final : public grpc::ServerBuilderPlugin {
 public:
  std::string name() override { return "zv_reflection"; }
  // Passed as a shared_ptr, so the service can outlive this plugin object, which belongs to the
  // builder.
  void InitServer(grpc::ServerInitializer* si) override { si->RegisterService(service_); }
  void Finish(grpc::ServerInitializer* si) override { service_->SetServices(*si->GetServiceList()); }
  void ChangeArguments(const std::string&, void*) override {}
  // The handler is a blocking one, so the builder must provide threads for synchronous methods
  // even if no other service needs them.
  bool has_sync_methods() const override { return true; }

 private:
  std::shared_ptr<ReflectionService> service_ = std::make_shared<ReflectionService>();
};

class ReflectionBuilderOption final : public grpc::ServerBuilderOption {
 public:
  void UpdateArguments(grpc::ChannelArguments*) override {}
  void UpdatePlugins(std::vector<std::unique_ptr<grpc::ServerBuilderPlugin>>* plugins) override {
    plugins->push_back(std::make_unique<ReflectionPlugin>());
  }
};

}  // namespace

std::unique_ptr<grpc::ServerBuilderOption> ReflectionOption() { return std::make_unique<ReflectionBuilderOption>(); }

}  // namespace plugin
