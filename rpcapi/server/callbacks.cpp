/*
 * Turns the engine's two data lookups into calls to the host's callback service. Each lookup
 * encodes its argument, sends it with the evaluation's id, and makes one value out of the reply. A
 * failure to encode, call or decode comes back as an error result, and a failed call is also
 * logged through the shared stats. The lambdas capture the client and stats as bare pointers, so
 * they may be copied freely but not used after either is gone.
 */
#include "rpcapi/server/callbacks.h"

#include <memory>
#include <string>

#include <grpcpp/client_context.h>

#include "grpctracing/call_context.h"
#include "rpcapi/server/messages.h"
#include "valuecodec/value_msgpack.h"

namespace server {
namespace {

const value::Type& dynamicType() { return value::Type::DynamicPseudoType(); }

// Keeps the text of the gRPC status and drops its code: UNAVAILABLE with "host busy" becomes the
// plain error "host busy".
common::Status callError(const grpc::Status& st) { return common::Status::Error(st.error_message()); }

}  // namespace

lang::Callbacks newHostCallbacks(proto::CallbackService::StubInterface* client, uint32_t evaluationId, Stats* stats) {
  lang::Callbacks callbacks;
  callbacks.GetResources = [client, evaluationId, stats](const common::Context& ctx, const std::string& type,
                                                         const value::Value& filter) -> common::Result<value::Value> {
    proto::GetResourcesRequest request;
    auto encoded = valuecodec::MarshalValue(filter, dynamicType());
    if (!encoded.ok()) return encoded.status().Wrap(msg::kSerializeAttributes);
    request.set_type(type);
    request.set_attributes(std::move(encoded).value());
    request.set_evaluation_request_id(evaluationId);

    const std::unique_ptr<grpc::ClientContext> cc = grpctracing::NewCallContext(ctx, kCallbackTimeout);
    proto::GetResourcesResponse response;
    if (grpc::Status st = client->GetResources(cc.get(), request, &response); !st.ok()) {
      const common::Status err = callError(st);
      // The log gets the bare error, while the engine gets it wrapped with what failed.
      stats->logCallbackErrorOnce(msg::kCallbackGetResources, type, err);
      return err.Wrap(msg::kGetResourcesFailed);
    }
    std::vector<value::Value> results;
    results.reserve(response.results_size());
    for (const std::string& raw : response.results()) {
      auto decoded = valuecodec::UnmarshalValue(raw, dynamicType());
      if (!decoded.ok()) return decoded.status().Wrap(msg::kUnserializeAttributes);
      results.push_back(std::move(decoded).value());
    }
    // Tested only after the loop has decoded every result, so a malformed result is an error even
    // in a partial reply. The decoded values of a partial reply are dropped.
    if (response.partial()) return value::DynamicVal();
    if (results.empty()) return value::ListValEmpty(dynamicType());
    // Resources of different shapes cannot share a list: they come as a tuple.
    auto list = value::TryListVal(results);
    if (list.ok()) return std::move(list).value();
    // The results can be moved only here: TryListVal had to leave them intact for this fallback.
    return value::TupleVal(std::move(results));
  };
  callbacks.GetDataSource = [client, evaluationId, stats](const common::Context& ctx, const std::string& type,
                                                          const value::Value& config) -> common::Result<value::Value> {
    proto::GetDataSourceRequest request;
    auto encoded = valuecodec::MarshalValue(config, dynamicType());
    if (!encoded.ok()) return encoded.status().Wrap(msg::kSerializeData);
    request.set_type(type);
    request.set_config(std::move(encoded).value());
    request.set_evaluation_request_id(evaluationId);

    const std::unique_ptr<grpc::ClientContext> cc = grpctracing::NewCallContext(ctx, kCallbackTimeout);
    proto::GetDataSourceResponse response;
    if (grpc::Status st = client->GetDataSource(cc.get(), request, &response); !st.ok()) {
      const common::Status err = callError(st);
      stats->logCallbackErrorOnce(msg::kCallbackGetDataSource, type, err);
      return err.Wrap(msg::kFetchDataFailed);
    }
    // Tested before decoding, so the result bytes of a deferred reply are never looked at.
    if (response.deferred()) return value::DynamicVal();
    return valuecodec::UnmarshalValue(response.result(), dynamicType());
  };
  return callbacks;
}

}  // namespace server
