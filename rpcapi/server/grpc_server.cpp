/*
 * Serves the host's policy calls: one setup, then any number of evaluations. Setup reads the
 * policy directories, builds the engine, publishes it with its parser and metadata resolver, and
 * connects to the host's callback service if one is offered. The three evaluation calls describe
 * themselves in a small record and share one template that checks, decodes, runs the engine and
 * converts the outcome. Setup runs under a mutex, while evaluations take no lock here and find the
 * state through atomic pointers. Problems in the policies travel as diagnostics in a successful
 * reply; only failures of the call itself become a gRPC error.
 */
#include "rpcapi/server/grpc_server.h"

#include <filesystem>

#include "common/textfmt.h"
#include "grpctracing/call_context.h"
#include "grpctracing/client_interceptor.h"
#include "grpctracing/server_interceptor.h"
#include "policy/plugins/client/plugin_client.h"
#include "proto/attributes.h"
#include "proto/detail_conversion.h"
#include "rpcapi/parse/read_directory.h"
#include "rpcapi/server/callbacks.h"
#include "rpcapi/server/messages.h"
#include "rpcapi/server/setup_diagnostics.h"

namespace server {
namespace {

// Whole milliseconds, cut off and not rounded: 1.9 ms gives 1.
int64_t millisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Failures reach the host as status Unknown with the error text.
grpc::Status toGrpc(const common::Status& st) {
  return st.ok() ? grpc::Status::OK : grpc::Status(grpc::StatusCode::UNKNOWN, st.message());
}

// The call's trace context, serving the host's call and with its deadline, so
// that host callbacks and plugin function calls made for it give up when the
// host has.
common::Context requestContext(const grpc::ServerContext* sc) {
  common::Context ctx = grpctracing::WithIncomingCall(grpctracing::ContextFromServerContext(sc), sc);
  // Without a server context there is no deadline to carry over.
  if (sc == nullptr) return ctx;
  const auto deadline = sc->deadline();
  // This is how gRPC reports a call without a deadline. The context then has none either, and host
  // callbacks fall back to kCallbackTimeout.
  if (deadline == std::chrono::system_clock::time_point::max()) return ctx;
  // The two clocks may have different epochs, so the time left is carried over, not the time
  // point. A deadline 30 seconds ahead becomes now plus 30 seconds; one already past gives a
  // negative remainder and stays in the past.
  return ctx.WithDeadline(common::Clock::now() + std::chrono::duration_cast<common::Clock::duration>(
                                                     deadline - std::chrono::system_clock::now()));
}

qcf::DiagnosticPtr newDiagnostic(qcf::DiagnosticSeverity severity, std::string summary, std::string detail) {
  // NewError hands out a pointer, so the diagnostic is copied, given its severity and then frozen
  // again as const.
  qcf::Diagnostic d = *qcf::NewError(std::move(summary), std::move(detail), std::nullopt);
  d.Severity = severity;
  return std::make_shared<const qcf::Diagnostic>(std::move(d));
}

// The level a set's files carry: only the two plain words of the metadata.
std::optional<types::EnforcementLevel> fileLevel(const metadata::VariableResolver& resolver) {
  if (auto level = resolver.GetPolicySetEnforcementLevel()) return types::EnforcementLevel(*level);
  return std::nullopt;
}

// Folds the results of all policies into one. It starts from kAllow, so an evaluation to which no
// policy applied is allowed.
types::EvaluateResult overallResult(const policy::PolicyEvaluationDetails& details) {
  types::EvaluateResult result = types::EvaluateResult::kAllow;
  for (const auto& d : details) result = types::CompareAndSet(result, d.Result);
  return result;
}

// Marks the span failed in both ways a trace can show it: as a recorded error and as the span's
// status.
void failSpan(const tracing::Span& span, const common::Status& st) {
  span.RecordError(st.message());
  span.SetStatus(tracing::StatusCode::kError, st.message());
}

}  // namespace

// stats_ is built from the member logger_, as the parameter has been moved from by then.
GrpcServer::GrpcServer(std::shared_ptr<plugin::Broker> broker, logging::Logger logger)
    : broker_(std::move(broker)), logger_(std::move(logger)), stats_(logger_) {}

GrpcServer::~GrpcServer() = default;

// ---- Setup ----

grpc::Status GrpcServer::Setup(grpc::ServerContext* context, const proto::PolicySetupRequest* request,
                               proto::PolicySetupResponse* response) {
  return toGrpc(setup(requestContext(context), *request, *response));
}

// Problems with directories, metadata or policies are collected in diags and do not stop the work,
// so the host gets them all at once. An error is returned only for a repeated setup, a failed dial
// or diagnostics that cannot be converted.
common::Status GrpcServer::setup(const common::Context& parent, const proto::PolicySetupRequest& request,
                                 proto::PolicySetupResponse& response) {
  const auto start = Clock::now();
  const auto& locations = request.source_locations();
  tracing::Span span = tracing::StartSpan(parent, msg::kSpanSetup,
                                          {{std::string(msg::kAttrSourceLocations), static_cast<int64_t>(locations.size())}});
  tracing::SpanEnder ender(span);
  const common::Context ctx = parent.WithSpan(span);
  logger_.Debug(msg::kSetupStarted, "source_locations", static_cast<int64_t>(locations.size()));

  // Held to the end, so of two setups at the same time the second waits and then finds the state
  // already there. Evaluations do not take it.
  std::lock_guard lock(setupMu_);
  if (ownedState_ != nullptr) {
    common::Status err = common::Status::Error(std::string(msg::kAlreadySetup));
    failSpan(span, err);
    logger_.Error(msg::kSetupRejected, "error", err.message());
    return err;
  }

  // Kept in the state after setup: its files are needed to convert diagnostics here and policy
  // details in every later evaluation.
  auto parser = qcfparse::NewParser();
  auto resolver = std::make_unique<metadata::VariableResolver>();
  qcf::Diagnostics diags;

  std::map<std::string, std::string> hostTags;
  // Tags that cannot be loaded cost a warning only, and setup goes on with none. Tags that are
  // simply absent leave the map empty without a warning.
  if (auto tags = metadata::LoadZVHTagsFromEnv(); !tags.ok()) {
    diags.Append(newDiagnostic(qcf::DiagnosticSeverity::kWarning, std::string(msg::kTagsSummary),
                               common::Sprintf(msg::kTagsDetail, tags.status().message())));
  } else if (tags->has_value()) {
    hostTags = std::move(**tags);
  }

  policy::EngineOptions options;
  options.Logger = logger_.Named(msg::kCoreLogger);
  // Function plugins' clients log where the process logs, each at its own level.
  options.Launcher = plugins::ProcessLauncher({.Output = logger_.Output(), .JSONFormat = logger_.JSONFormat()});
  framework::Files files;
  for (const std::string& loc : locations) {
    common::Result<std::string> resolved = absolutePath(loc);
    std::string absolute;
    // On failure the error is noted and the directory is still read, so its other problems are
    // reported in the same reply; absolute then stays empty.
    if (resolved.ok()) {
      absolute = std::move(resolved).value();
    } else {
      diags.Append(qcf::NewError(std::string(msg::kPathSummary),
                                 common::Sprintf(msg::kPathDetail, resolved.status().message()), std::nullopt));
    }
    // One resolver serves all locations, so the level, name, inputs and sensitive variables of a
    // location are read from it in the same round of the loop that loads it.
    if (common::Status st = resolver->LoadPolicySetMetadata(loc); !st.ok()) {
      diags.Append(newDiagnostic(qcf::DiagnosticSeverity::kWarning, std::string(msg::kMetadataSummary),
                                 common::Sprintf(msg::kMetadataDetail, loc, st.message())));
    }
    resolver->MergeTags(hostTags);

    auto [table, readDiags] = parse::ReadDirectory(loc, std::string(msg::kPolicyKind), *parser);
    // The diagnostics are added before the table is tested, because a directory that yields no
    // table has its reasons there. Such a directory is then skipped, along with its inputs.
    diags.Extend(readDiags);
    if (!table) continue;
    for (auto& [name, content] : *table) {
      // Path is the absolute form, while PolicySetDirPath keeps the location as the host wrote it.
      // For "sets/a" under /work, the file x gets the path /work/sets/a/x and the directory
      // "sets/a".
      framework::File file{
          .Path = (std::filesystem::path(absolute) / name).string(),
          .Name = name,
          .Content = content,
          .EnforcementLevel = fileLevel(*resolver),
          .PolicySetName = resolver->GetPolicySetName(),
          .PolicySetDirPath = loc,
      };
      files.emplace(std::move(file), content);
    }
    // Keyed by the location as given, the same text as the files' PolicySetDirPath; an absolute
    // path here would not match it.
    options.PolicySetInputs[loc] = resolver->ResolveInputs();
    if (!resolver->GetSensitiveVariables().empty()) {
      options.PolicySetSensitiveVariables[loc] = resolver->GetSensitiveVariables();
    }
  }

  const auto buildStart = Clock::now();
  // Errors from the engine join the other diagnostics and do not end the setup. The build is timed
  // by itself, so the log can tell it from reading the files.
  auto [engine, configs, engineDiags] = policy::New(ctx, files, &options);
  const int64_t engineBuildMs = millisSince(buildStart);
  diags.Extend(engineDiags);

  auto state = std::make_unique<SetupState>();
  state->Policy = std::move(engine);
  state->Parser = std::move(parser);
  state->Resolver = std::move(resolver);
  // The owner is set first and the bare pointer published after it. The release store pairs with
  // the acquire load in evaluate: a call that sees the pointer also sees everything the state
  // holds. From here on another setup is rejected.
  ownedState_ = std::move(state);
  state_.store(ownedState_.get(), std::memory_order_release);

  // An id of 0 means the host offers no callback service. Resource evaluations are then refused,
  // while provider and module evaluations still work.
  const bool withCallbacks = request.callback_service() != 0;
  if (withCallbacks) {
    // A missing broker is made into an error result, so that it takes the same path as a failed
    // dial. The interceptor is added to the settings before the channel exists.
    auto conn = broker_ != nullptr
                    ? broker_->DialWithOptions(request.callback_service(),
                                               {[](plugin::DialSettings& s) {
                                                 s.Interceptors.push_back(grpctracing::NewClientInterceptorFactory());
                                               }})
                    : common::Result<std::shared_ptr<grpc::Channel>>(common::Status::Error("no broker"));
    if (!conn.ok()) {
      logger_.Error(msg::kDialFailedLog, "error", conn.status().message());
      return conn.status().Wrap(msg::kDialFailed);
    }
    callbackConn_ = std::move(conn).value();
    // The server keeps the stub alive, as callbackClient_ and the callbacks made from it only
    // borrow it. The pointer is stored last, so no evaluation can see a stub still being built.
    ownedCallbackClient_ = proto::CallbackService::NewStub(callbackConn_);
    callbackClient_.store(ownedCallbackClient_.get(), std::memory_order_release);
  }

  // The directory's required version, so that the host can check it.
  auto* configurations = response.mutable_server_capabilities()->mutable_configurations();
  for (const auto& [dir, config] : configs) {
    if (!config.ZorvaneVersion.empty()) (*configurations)[dir].set_required_version(config.ZorvaneVersion);
  }

  // Must come before the count and the conversion below, so that the log and the host both
  // describe the final diagnostics. The policy set details are added first, then errors are marked
  // as setup errors.
  diags = markErrorDiagsAsSetupErrors(enrichDiagsWithPolicySetInfo(diags, files));
  int64_t errors = 0;
  // Points into diags, so the list must not change before the line is logged.
  const std::string* firstError = nullptr;
  for (const qcf::DiagnosticPtr& d : diags) {
    if (d->Severity != qcf::DiagnosticSeverity::kError) continue;
    if (errors++ == 0) firstError = &d->Summary;
  }
  // Logged but not returned: the host learns of these errors from the diagnostics in a reply whose
  // status is OK.
  if (errors > 0) logger_.Error(msg::kSetupErrors, "errors", errors, "first", *firstError);

  if (common::Status st = proto::FromQcfDiagnostics(diags, ownedState_->Parser->Files(), response.mutable_diagnostics());
      !st.ok()) {
    return st.Wrap(msg::kSerializeDiagnostics);
  }

  const int64_t totalMs = millisSince(start);
  logger_.Debug(msg::kSetupComplete, "policy_files", static_cast<int64_t>(files.size()), "callback_service", withCallbacks,
                "diagnostics", static_cast<int64_t>(diags.size()), "errors", errors > 0, "engine_build_ms", engineBuildMs,
                "total_ms", totalMs);
  stats_.trackHeap(logMemStats(logger_, msg::kPhaseSetupDone, 0));
  stats_.setSetupMs(totalMs);
  return common::OkStatus();
}

// ---- Evaluate calls ----

// What differs between the three evaluation calls.
struct GrpcServer::EvaluationCall {
  std::string_view Kind;
  // A reference into the request, like Attrs: the record must not outlive the call it describes.
  const std::string& Address;
  std::string_view SpanName;
  tracing::Attributes SpanAttributes;
  const proto::ResourceAttributes* Attrs;  // null when absent
  std::string_view DecodeContext;          // wraps an attribute decoding error; empty: as it is
  // True makes evaluate refuse the call unless setup has connected to a callback service.
  bool NeedsCallbacks;
};

// One evaluation call: span, received line, checks, decoding, `meta`, the
// engine, the overall result, conversion, and the statistics of its end
// either way. `engineCall(state, ctx, attributes, meta)` runs the engine.
template <typename Response, typename EngineCall>
grpc::Status GrpcServer::evaluate(const grpc::ServerContext* sc, const EvaluationCall& call, value::Value meta,
                                  EngineCall&& engineCall, Response& response) {
  const auto start = Clock::now();
  const common::Context parent = requestContext(sc);
  tracing::Span span = tracing::StartSpan(parent, call.SpanName, call.SpanAttributes);
  tracing::SpanEnder ender(span);
  const common::Context ctx = parent.WithSpan(span);

  // Run on the spot, so that every early return inside ends up in st. Failures are thus logged at
  // one place, and exactly once per call.
  const common::Status st = [&]() -> common::Status {
    const SetupState* state = state_.load(std::memory_order_acquire);
    common::Status err;
    // The state is tested first: before setup the callback client is missing too, and the host
    // should hear that setup has not run.
    if (state == nullptr) {
      err = common::Status::Error(std::string(msg::kNotSetup));
    } else if (call.NeedsCallbacks && callbackClient_.load(std::memory_order_acquire) == nullptr) {
      err = common::Status::Error(std::string(msg::kNoCallbackService));
    }
    if (!err.ok()) {
      failSpan(span, err);
      return err;
    }
    auto attrs = proto::ResourceAttributesToValue(call.Attrs);
    // A resource's decoding error is passed on as it is; those of providers and modules are
    // wrapped to say whose attributes failed.
    if (!attrs.ok()) return call.DecodeContext.empty() ? attrs.status() : attrs.status().Wrap(call.DecodeContext);
    const value::Value attributes = attrs->Marked();
    auto enhanced = state->Resolver->EnhanceMetadata(meta);
    if (!enhanced.ok()) return enhanced.status().Wrap(msg::kEnhanceMetadata);

    // The macro returns from the lambda, not from evaluate, so an engine error still reaches the
    // failure log below.
    ASSIGN_OR_RETURN(const policy::PolicyEvaluationDetails details, engineCall(*state, ctx, attributes, *enhanced));
    const types::EvaluateResult result = overallResult(details);
    // Converted before the evaluation is logged as done: a call whose details cannot be converted
    // counts as a failure only, not as both.
    if (common::Status conv =
            proto::FromPolicyEvaluationDetails(details, state->Parser->Files(), response.mutable_policy_details());
        !conv.ok()) {
      return conv.Wrap(msg::kConvertDetails);
    }
    stats_.logEvaluateDone(call.Kind, call.Address, start, result, details);
    response.set_result(proto::FromEvaluateResult(result));
    return common::OkStatus();
  }();
  // A success has already been logged inside the lambda, where the result and details are at hand.
  if (!st.ok()) stats_.logEvaluateFailure(call.Kind, call.Address, start, st);
  return toGrpc(st);
}

grpc::Status GrpcServer::EvaluateResource(grpc::ServerContext* context,
                                          const proto::PolicyEvaluateResourceRequest* request,
                                          proto::PolicyEvaluateResourceResponse* response) {
  // Logged before any check, so calls that are refused later leave a trace as well.
  logger_.Trace(msg::kEvaluateReceived, "kind", msg::kKindResource, "address", request->resource(), "evaluation_id",
                request->evaluation_id());
  const EvaluationCall call{
      .Kind = msg::kKindResource,
      .Address = request->resource(),
      .SpanName = msg::kSpanEvaluateResource,
      .SpanAttributes = {{std::string(msg::kAttrResourceType), request->resource()},
                         {std::string(msg::kAttrEvaluationId), int64_t{request->evaluation_id()}}},
      .Attrs = request->has_attrs() ? &request->attrs() : nullptr,
      .DecodeContext = {},
      .NeedsCallbacks = true,
  };
  // Without metadata in the request the conversion still runs, with null and the resource type.
  const value::Value meta =
      proto::ResourceMetadataToValue(request->has_metadata() ? &request->metadata() : nullptr, request->resource());
  // The lambda may capture by reference because evaluate runs it before returning, while the
  // request is still alive.
  return evaluate(
      context, call, meta,
      [&](const SetupState& state, const common::Context& ctx, const value::Value& attrs,
          const value::Value& enhanced) -> common::Result<policy::PolicyEvaluationDetails> {
        // Stays DynamicVal when the request has no prior attributes or an empty encoding of them.
        // Bytes that are present but cannot be decoded fail the call instead.
        value::Value prior = value::DynamicVal();
        if (request->has_prior_attrs() && !request->prior_attrs().raw().empty()) {
          ASSIGN_OR_RETURN(proto::DecodedAttributes p, proto::ResourceAttributesToValue(&request->prior_attrs()));
          prior = p.Marked();
        }
        // The client cannot be null here: NeedsCallbacks had evaluate check it. The callbacks are
        // made anew for each call because they carry its evaluation id.
        const lang::Callbacks callbacks =
            newHostCallbacks(callbackClient_.load(std::memory_order_acquire), request->evaluation_id(), &stats_);
        return state.Policy->EvaluatePoliciesFor(ctx, request->resource(), attrs, prior, enhanced, callbacks);
      },
      *response);
}

// Takes the same path as a resource, but without prior attributes or callbacks, so it works when
// setup was given no callback service.
grpc::Status GrpcServer::EvaluateProvider(grpc::ServerContext* context,
                                          const proto::PolicyEvaluateProviderRequest* request,
                                          proto::PolicyEvaluateProviderResponse* response) {
  logger_.Trace(msg::kEvaluateReceived, "kind", msg::kKindProvider, "address", request->provider_type());
  const EvaluationCall call{
      .Kind = msg::kKindProvider,
      .Address = request->provider_type(),
      .SpanName = msg::kSpanEvaluateProvider,
      .SpanAttributes = {{std::string(msg::kAttrProviderType), request->provider_type()}},
      .Attrs = request->has_attrs() ? &request->attrs() : nullptr,
      .DecodeContext = msg::kProviderAttributes,
      .NeedsCallbacks = false,
  };
  const value::Value meta = proto::ProviderMetadataToValue(request->has_metadata() ? &request->metadata() : nullptr,
                                                           request->provider_type());
  return evaluate(
      context, call, meta,
      [&](const SetupState& state, const common::Context& ctx, const value::Value& attrs,
          const value::Value& enhanced) -> common::Result<policy::PolicyEvaluationDetails> {
        // Empty callbacks: the engine gets no way to ask the host for data during this call.
        return state.Policy->EvaluateProviderPoliciesFor(ctx, request->provider_type(), attrs, enhanced,
                                                         lang::Callbacks{});
      },
      *response);
}

// Mirrors the provider call, with the module source as the address that is logged, traced and
// passed to the engine.
grpc::Status GrpcServer::EvaluateModule(grpc::ServerContext* context, const proto::PolicyEvaluateModuleRequest* request,
                                        proto::PolicyEvaluateModuleResponse* response) {
  logger_.Trace(msg::kEvaluateReceived, "kind", msg::kKindModule, "address", request->module_source());
  const EvaluationCall call{
      .Kind = msg::kKindModule,
      .Address = request->module_source(),
      .SpanName = msg::kSpanEvaluateModule,
      .SpanAttributes = {{std::string(msg::kAttrModuleSource), request->module_source()}},
      .Attrs = request->has_attrs() ? &request->attrs() : nullptr,
      .DecodeContext = msg::kModuleAttributes,
      .NeedsCallbacks = false,
  };
  // Built before evaluate makes its checks, so this runs even for a call that is then refused
  // because setup has not happened.
  const value::Value meta = proto::ModuleMetadataToValue(request->has_metadata() ? &request->metadata() : nullptr,
                                                         request->module_source());
  return evaluate(
      context, call, meta,
      [&](const SetupState& state, const common::Context& ctx, const value::Value& attrs,
          const value::Value& enhanced) -> common::Result<policy::PolicyEvaluationDetails> {
        return state.Policy->EvaluateModulePoliciesFor(ctx, request->module_source(), attrs, enhanced,
                                                       lang::Callbacks{});
      },
      *response);
}

}  // namespace server
