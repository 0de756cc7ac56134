// Server reflection for the protocol's gRPC server: the standard v1alpha
// service, answering every request of a stream with only its own content.
#pragma once

#include <memory>

#include <grpcpp/impl/server_builder_option.h>

namespace plugin {

// A builder option that adds the reflection service to the server being
// built; it lists exactly the services registered there.
std::unique_ptr<grpc::ServerBuilderOption> ReflectionOption();

}  // namespace plugin
