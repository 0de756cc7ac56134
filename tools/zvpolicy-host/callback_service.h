// FixtureCallbacks: the reference host's proto.CallbackService, answering
// GetResources and GetDataSource from a small JSON fixture of the plan.
// Used by the demo and the end-to-end tests.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/mutex.h"
#include "common/status.h"
#include "proto/callback.grpc.pb.h"
#include "value/value.h"

namespace host {

// The fixture file is one JSON object:
//   {"resources":    {"<type>": [<resource attributes>, ...], ...},
//    "data_sources": {"<type>": <data source result>, ...}}
// A resource matches a GetResources filter when each filter attribute equals
// the resource's attribute of that name. A data source type the fixture does
// not hold is answered as deferred.
class FixtureCallbacks final : public proto::CallbackService::Service {
 public:
  static common::Result<std::unique_ptr<FixtureCallbacks>> Load(const std::string& path);
  static common::Result<std::unique_ptr<FixtureCallbacks>> Parse(const std::string& json);

  grpc::Status GetResources(grpc::ServerContext* ctx, const proto::GetResourcesRequest* request,
                            proto::GetResourcesResponse* response) override;
  grpc::Status GetDataSource(grpc::ServerContext* ctx, const proto::GetDataSourceRequest* request,
                             proto::GetDataSourceResponse* response) override;

  // Runs before every answer (tests make the host slow or failing with it);
  // a non-OK status is returned to the plugin instead of the answer. May be
  // replaced while calls are being answered: a call in progress keeps the
  // hook it started with.
  using Hook = std::function<grpc::Status(const std::string& method, uint32_t evaluationId)>;
  void SetBeforeAnswer(Hook hook);

  // Evaluation ids seen, in arrival order.
  std::vector<uint32_t> EvaluationIds() const;
  int64_t Calls() const { return calls_.load(); }

 private:
  FixtureCallbacks() = default;
  grpc::Status before(const std::string& method, uint32_t evaluationId);

  std::map<std::string, std::vector<value::Value>> resources_;
  std::map<std::string, value::Value> dataSources_;
  std::atomic<int64_t> calls_{0};
  mutable common::Mutex mu_;
  std::vector<uint32_t> evaluationIds_ ZV_GUARDED_BY(mu_);
  std::shared_ptr<const Hook> beforeAnswer_ ZV_GUARDED_BY(mu_);
};

}  // namespace host
