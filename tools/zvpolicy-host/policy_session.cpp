/*
 * Runs a plugin for policy calls and serves it a fixture callback service over the same
 * connection's broker. Start brings up the host, the connection, the callback server and the stub
 * in that order, and the call methods then use the stub. Setup tells the plugin which broker id to
 * call back on. Stop, also run by the destructor, ends the plugin before the callback server.
 */
#include "tools/zvpolicy-host/policy_session.h"

#include <grpcpp/client_context.h>

namespace host {
namespace {

// gRPC takes an absolute time as deadline; without one, a call to a hung plugin could block
// forever.
void withDeadline(grpc::ClientContext& ctx, std::chrono::milliseconds timeout) {
  ctx.set_deadline(std::chrono::system_clock::now() + timeout);
}

}  // namespace

common::Result<std::unique_ptr<PolicySession>> PolicySession::Start(Config config, const std::string& fixtureJSON) {
  std::unique_ptr<PolicySession> s(new PolicySession());
  // Parsed first, so bad fixture JSON fails before a process is started. On later errors the
  // destructor of s stops whatever is already running.
  ASSIGN_OR_RETURN(s->callbacks_, FixtureCallbacks::Parse(fixtureJSON));
  ASSIGN_OR_RETURN(s->host_, Host::Start(std::move(config)));
  RETURN_IF_ERROR(s->host_->Connect());
  Connection& conn = *s->host_->Conn();
  RETURN_IF_ERROR(conn.CheckHealth("plugin", std::chrono::seconds(10)));
  s->callbackId_ = conn.Broker()->NextId();
  // The lambda gets the raw pointer, which stays valid when s is moved to the caller. callbacks_
  // is declared before served_ and so is destroyed after it; keep that order, as the server refers
  // to the service.
  FixtureCallbacks* callbacks = s->callbacks_.get();
  ASSIGN_OR_RETURN(s->served_, conn.Broker()->AcceptAndServe(
                                   s->callbackId_, [callbacks](grpc::ServerBuilder& b) { b.RegisterService(callbacks); }));
  s->stub_ = proto::Policy::NewStub(conn.Conn());
  return s;
}

PolicySession::~PolicySession() { Stop(); }

int PolicySession::Stop() {
  // Reached without a host when Start failed on the fixture or on launching the plugin.
  if (!host_) return -1;
  // The plugin goes first because it may call back until it has exited.
  const int code = host_->Kill();
  if (served_) served_->Stop();
  return code;
}

grpc::Status PolicySession::Setup(const std::vector<std::string>& locations, proto::PolicySetupResponse* response,
                                  std::optional<uint32_t> callbackService) {
  proto::PolicySetupRequest request;
  for (const std::string& loc : locations) request.add_source_locations(loc);
  // An explicit 0 is sent as 0; only nullopt falls back to the session's own id.
  request.set_callback_service(callbackService.value_or(callbackId_));
  grpc::ClientContext ctx;
  withDeadline(ctx, std::chrono::seconds(30));
  return stub_->Setup(&ctx, request, response);
}

grpc::Status PolicySession::EvaluateResource(const proto::PolicyEvaluateResourceRequest& request,
                                             proto::PolicyEvaluateResourceResponse* response,
                                             std::chrono::milliseconds timeout) {
  // A ClientContext serves a single call, so each method makes a new one. An expired deadline
  // comes back as a DEADLINE_EXCEEDED status.
  grpc::ClientContext ctx;
  withDeadline(ctx, timeout);
  return stub_->EvaluateResource(&ctx, request, response);
}

grpc::Status PolicySession::EvaluateProvider(const proto::PolicyEvaluateProviderRequest& request,
                                             proto::PolicyEvaluateProviderResponse* response) {
  grpc::ClientContext ctx;
  withDeadline(ctx, std::chrono::seconds(30));
  return stub_->EvaluateProvider(&ctx, request, response);
}

grpc::Status PolicySession::EvaluateModule(const proto::PolicyEvaluateModuleRequest& request,
                                           proto::PolicyEvaluateModuleResponse* response) {
  grpc::ClientContext ctx;
  withDeadline(ctx, std::chrono::seconds(30));
  return stub_->EvaluateModule(&ctx, request, response);
}

}  // namespace host
