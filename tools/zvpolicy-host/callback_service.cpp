/*
 * Answers a policy plugin's gRPC questions about resources and data sources from values decoded
 * out of a JSON fixture. Load reads a file and hands its text to Parse, which fills two maps keyed
 * by type before the object is returned. Each call first passes through before, which counts it
 * and may end it, then looks up its map and encodes what it finds. The maps are not written after
 * Parse, so the handlers read them without mu_, which guards the recorded ids and the hook.
 */
#include "tools/zvpolicy-host/callback_service.h"

#include <fstream>
#include <sstream>

#include "valuecodec/value_json.h"
#include "valuecodec/value_msgpack.h"

namespace host {
namespace {

const value::Type& dynamicType() { return value::Type::DynamicPseudoType(); }

bool isMapLike(const value::Value& v) {
  return v.IsKnown() && !v.IsNull() && (v.Type().IsObjectType() || v.Type().Kind() == value::TypeKind::kMap);
}

// Parse pairs this with !isMapLike, which leaves known, non-null tuples and lists.
bool isCollection(const value::Value& v) {
  const value::Type& t = v.Type();
  return v.IsKnown() && !v.IsNull() &&
         (t.IsObjectType() || t.Kind() == value::TypeKind::kMap || t.Kind() == value::TypeKind::kTuple ||
          t.Kind() == value::TypeKind::kList);
}

// Whether every attribute of `filter` equals the resource's attribute of that name.
bool matches(const value::Value& resource, const value::Value& filter) {
  // A filter that is null, unknown or not an object or map excludes nothing, so this test comes
  // before the one on the resource.
  if (!isMapLike(filter)) return true;
  if (!isMapLike(resource)) return false;
  const std::map<std::string, value::Value> want = filter.AsValueMap();
  const std::map<std::string, value::Value> have = resource.AsValueMap();
  // Attributes the filter does not name are ignored: {"a": 1} accepts a resource {"a": 1, "b": 2}
  // but not {"b": 2}.
  for (const auto& [name, v] : want) {
    auto it = have.find(name);
    if (it == have.end()) return false;
    const value::Value eq = it->second.Equals(v);
    // The comparison itself may be unknown; that counts as no match, and IsKnown is asked before
    // True.
    if (!eq.IsKnown() || !eq.True()) return false;
  }
  return true;
}

grpc::Status invalid(const std::string& what, const common::Status& st) {
  return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, what + ": " + st.message());
}

}  // namespace

common::Result<std::unique_ptr<FixtureCallbacks>> FixtureCallbacks::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return common::Status::Error("cannot open " + path);
  std::ostringstream text;
  text << in.rdbuf();
  auto parsed = Parse(text.str());
  if (!parsed.ok()) return parsed.status().Wrap(path);
  return parsed;
}

common::Result<std::unique_ptr<FixtureCallbacks>> FixtureCallbacks::Parse(const std::string& json) {
  ASSIGN_OR_RETURN(value::Value root, valuecodec::DecodeJSON(json));
  if (!root.Type().IsObjectType()) return common::Status::Error("the fixture must be a JSON object");
  // The constructor is private, so std::make_unique cannot be used.
  std::unique_ptr<FixtureCallbacks> out(new FixtureCallbacks());
  const std::map<std::string, value::Value> sections = root.AsValueMap();
  // A section that is absent, null or not an object is skipped, so "{}" gives a valid fixture with
  // no data.
  if (auto it = sections.find("resources"); it != sections.end() && isMapLike(it->second)) {
    for (const auto& [type, list] : it->second.AsValueMap()) {
      if (!isCollection(list) || isMapLike(list)) return common::Status::Error("resources of " + type + " must be an array");
      out->resources_[type] = list.AsValueSlice();
    }
  }
  if (auto it = sections.find("data_sources"); it != sections.end() && isMapLike(it->second)) {
    out->dataSources_ = it->second.AsValueMap();
  }
  return out;
}

void FixtureCallbacks::SetBeforeAnswer(Hook hook) {
  // An empty hook is stored as a null pointer, which before reads as no hook.
  auto shared = hook ? std::make_shared<const Hook>(std::move(hook)) : nullptr;
  common::MutexLock lock(mu_);
  beforeAnswer_ = std::move(shared);
}

grpc::Status FixtureCallbacks::before(const std::string& method, uint32_t evaluationId) {
  calls_.fetch_add(1);
  std::shared_ptr<const Hook> hook;
  {
    common::MutexLock lock(mu_);
    evaluationIds_.push_back(evaluationId);
    // The copied pointer keeps this hook alive if SetBeforeAnswer replaces it during the call.
    hook = beforeAnswer_;
  }
  // Outside the lock: a hook may sleep past the call's deadline.
  return hook ? (*hook)(method, evaluationId) : grpc::Status::OK;
}

std::vector<uint32_t> FixtureCallbacks::EvaluationIds() const {
  common::MutexLock lock(mu_);
  return evaluationIds_;
}

grpc::Status FixtureCallbacks::GetResources(grpc::ServerContext*, const proto::GetResourcesRequest* request,
                                            proto::GetResourcesResponse* response) {
  if (grpc::Status st = before("GetResources", request->evaluation_request_id()); !st.ok()) return st;
  auto filter = valuecodec::UnmarshalValue(request->attributes(), dynamicType());
  if (!filter.ok()) return invalid("attributes", filter.status());
  auto it = resources_.find(request->type());
  // An unheld type is an empty answer here, whereas GetDataSource marks it deferred.
  if (it == resources_.end()) return grpc::Status::OK;
  for (const value::Value& resource : it->second) {
    if (!matches(resource, *filter)) continue;
    auto bytes = valuecodec::MarshalValue(resource, dynamicType());
    if (!bytes.ok()) return invalid("resource", bytes.status());
    response->add_results(std::move(bytes).value());
  }
  return grpc::Status::OK;
}

grpc::Status FixtureCallbacks::GetDataSource(grpc::ServerContext*, const proto::GetDataSourceRequest* request,
                                             proto::GetDataSourceResponse* response) {
  if (grpc::Status st = before("GetDataSource", request->evaluation_request_id()); !st.ok()) return st;
  auto it = dataSources_.find(request->type());
  if (it == dataSources_.end()) {
    response->set_deferred(true);
    return grpc::Status::OK;
  }
  auto bytes = valuecodec::MarshalValue(it->second, dynamicType());
  if (!bytes.ok()) return invalid("data source", bytes.status());
  response->set_result(std::move(bytes).value());
  return grpc::Status::OK;
}

}  // namespace host
