/*
 * Starts a plugin executable as a child process, reaches it over gRPC and translates between
 * protobuf messages and the value system. The free function Setup calls Connect, which fills in a
 * PluginClient, and then the client's own Setup call; ProcessLauncher wraps this for the engine.
 * From then on ListFunctions decodes signatures, and ExecuteFunction encodes arguments and decodes
 * the result. Connect sets the stub as its last step, so the calls into the plugin need a
 * successful Connect first. Standard error gathers in a mutex-guarded buffer shared with the
 * plugin library's callback and is added to failure diagnostics.
 */
#include "policy/plugins/client/plugin_client.h"

#include <cstdlib>
#include <vector>

#include <grpcpp/client_context.h>

#include "common/textfmt.h"
#include "grpctracing/call_context.h"
#include "grpctracing/client_interceptor.h"
#include "policy/plugins/client/messages.h"
#include "policy/plugins/handshake.h"
#include "valuecodec/type_json.h"
#include "valuecodec/value_msgpack.h"

namespace plugins {
namespace {

namespace msg = messages;

constexpr const char* kTracerScope = "zvpolicy/plugins";
// Limits the start of the child; calls made later have their own limit, kCallTimeout.
constexpr auto kStartTimeout = std::chrono::minutes(1);

// The gRPC code names as they appear in error texts.
constexpr const char* kCodeNames[] = {"OK",       "Canceled",          "Unknown",           "InvalidArgument",
                                      "DeadlineExceeded", "NotFound",  "AlreadyExists",     "PermissionDenied",
                                      "ResourceExhausted", "FailedPrecondition", "Aborted", "OutOfRange",
                                      "Unimplemented", "Internal",     "Unavailable",       "DataLoss",
                                      "Unauthenticated"};

// Builds the error text from code and message: code 14 with "connection refused" becomes "rpc
// error: code = Unavailable desc = connection refused".
common::Status rpcError(const grpc::Status& status) {
  // The code is the index into kCodeNames, so that table must keep gRPC's numeric order. A
  // negative code turns into a huge size_t and, like any code past 16, is printed as Code(n).
  const auto code = static_cast<size_t>(status.error_code());
  const std::string name = code < std::size(kCodeNames) ? kCodeNames[code] : "Code(" + std::to_string(code) + ")";
  return common::Status::Error(common::Sprintf(msg::kRPCError, name, status.error_message()));
}

// The registered plugin kind: only the gRPC client side of protocol.Plugin.
class FunctionPluginKind final : public plugin::Plugin {
 public:
  using Stub = plugin::StubClient<protocol::Plugin::Stub>;

  common::Status GRPCServer(std::shared_ptr<plugin::Broker>, grpc::ServerBuilder&) override {
    return common::Status::Error(msg::kNotImplemented);
  }
  common::Result<plugin::DispensedClientPtr> GRPCClient(const common::Context&, std::shared_ptr<plugin::Broker>,
                                                        std::shared_ptr<grpc::Channel> conn) override {
    // The stub is wrapped in StubClient, the type Connect casts back to; the two must stay the
    // same.
    return plugin::DispensedClientPtr(std::make_shared<Stub>(protocol::Plugin::NewStub(conn)));
  }
};

// The plugin name is appended to the variable's prefix unchanged, case included. A level that
// cannot be read comes back as NoLevel and is replaced by Error.
logging::Logger clientLogger(const std::string& name, const ClientLogOptions& log) {
  // getenv returns null for an unset variable, hence the empty string in its place on the next
  // line.
  const char* env = std::getenv((kLogLevelEnvPrefix + name).c_str());
  logging::Level level = logging::LevelFromString(env ? env : "");
  if (level == logging::Level::NoLevel) level = logging::Level::Error;
  return logging::Logger(logging::LoggerOptions{
      .Name = "plugin." + name, .Level = level, .Output = log.Output, .JSONFormat = log.JSONFormat});
}

// Returns nothing for a silent child, so the diagnostic then ends at its own period.
std::string stderrSuffix(const std::string& text) {
  return text.empty() ? "" : common::Sprintf(msg::kStderrSuffix, text);
}

qcf::Diagnostic errorDiagnostic(std::string summary, std::string detail) {
  qcf::Diagnostic d;
  d.Severity = qcf::DiagnosticSeverity::kError;
  d.Summary = std::move(summary);
  d.Detail = std::move(detail);
  return d;
}

// Decoding the type is the one step that can fail; its error goes back to decodeFunction, which
// adds the position.
common::Result<value::Parameter> decodeParameter(const protocol::FunctionParameter& p) {
  ASSIGN_OR_RETURN(value::Type type, valuecodec::UnmarshalType(p.type()));
  return value::Parameter{.name = p.name(),
                          .description = p.description(),
                          .type = std::move(type),
                          .allowNull = p.allow_null(),
                          .allowUnknown = p.allow_unknown(),
                          .allowDynamicType = p.allow_dynamic(),
                          .allowMarked = p.allow_marked()};
}

// The listed function, or the diagnostic that rejects it.
std::variant<Function, qcf::Diagnostic> decodeFunction(const protocol::Function& fn) {
  // Filled step by step and returned only when complete: the first bad parameter, variadic
  // parameter or return type discards it in favour of a diagnostic.
  Function out;
  out.Description = fn.description();
  for (int i = 0; i < fn.parameters_size(); ++i) {
    auto p = decodeParameter(fn.parameters(i));
    if (!p.ok()) {
      return errorDiagnostic(msg::kInvalidParameterSummary,
                             common::Sprintf(msg::kInvalidParameterDetail, i, p.status().message()));
    }
    out.Params.push_back(std::move(*p));
  }
  // Without a variadic parameter VarParam stays empty, and ExecuteFunction then refuses arguments
  // beyond the fixed ones once BindFunction has passed that on.
  if (fn.has_variadic_parameter()) {
    auto p = decodeParameter(fn.variadic_parameter());
    if (!p.ok()) {
      return errorDiagnostic(msg::kInvalidVariadicSummary,
                             common::Sprintf(msg::kInvalidVariadicDetail, p.status().message()));
    }
    out.VarParam = std::move(*p);
  }
  auto ret = valuecodec::UnmarshalType(fn.return_type());
  if (!ret.ok()) {
    return errorDiagnostic(msg::kInvalidReturnSummary, common::Sprintf(msg::kInvalidReturnDetail, ret.status().message()));
  }
  out.ReturnType = std::move(*ret);
  return out;
}

}  // namespace

// Releasing the last shared pointer to a client therefore ends its child process.
PluginClient::~PluginClient() { Stop(); }

std::string PluginClient::Stderr() const {
  // The library's callback may be appending at this moment; the lock is held while the text is
  // copied out.
  std::lock_guard<std::mutex> lock(stderr_->mu);
  return stderr_->text.Text();
}

ConnectResult Connect(const common::Context& ctx, const std::string& name, const std::string& path,
                      const ClientLogOptions& log) {
  tracing::Span span = tracing::StartSpan(
      ctx, "policy.plugin.connect", {{"policy.plugin.name", name}, {"policy.plugin.path", path}}, kTracerScope);
  tracing::SpanEnder ender(span);
  // The constructor is private and open to Connect as a friend, which std::make_shared is not,
  // hence the plain new.
  std::shared_ptr<PluginClient> client(new PluginClient());
  client->name_ = name;

  plugin::ClientConfig config;
  config.HandshakeConfig = {kProtocolVersion, kCookieKey, kCookieValue};
  // Registered under the same name that Dispense asks for below; a different name there would find
  // no plugin.
  config.Plugins[kDispenseName] = std::make_shared<FunctionPluginKind>();
  config.Cmd.Path = path;
  config.AutoMTLS = true;
  // FunctionPluginKind has a gRPC client and nothing for another protocol.
  config.AllowedProtocols = {"grpc"};
  config.StartTimeout = kStartTimeout;
  config.GRPCDialOptions.push_back(
      [](plugin::DialSettings& s) { s.Interceptors.push_back(grpctracing::NewClientInterceptorFactory()); });
  config.Logger = clientLogger(name, log);
  // Captures the buffer, not the client. The client owns the plugin object that holds this
  // callback, so capturing the client would make a cycle that is never freed; the shared buffer
  // also stays valid if a late write arrives after the client is gone.
  config.Stderr = [buffer = client->stderr_](std::string_view data) {
    std::lock_guard<std::mutex> lock(buffer->mu);
    buffer->text.Append(data);
  };
  config.Context = ctx.WithSpan(span);
  client->plugin_ = plugin::Client::New(std::move(config));

  // Shared by both failures below. The child is killed before its standard error is read, so the
  // text includes what arrived up to then. It uses plugin_, so it may be called only after New has
  // set that.
  const auto fail = [&](const char* spanStatus, const char* context, const common::Status& error) {
    span.SetStatus(tracing::StatusCode::kError, spanStatus);
    client->plugin_->Kill();
    return ConnectResult{nullptr, client->Stderr(), error.Wrap(context)};
  };
  auto conn = client->plugin_->Connect();
  if (!conn.ok()) return fail(msg::kSpanCreateClient, msg::kCreateClient, conn.status());
  auto stub = (*conn)->Dispense(kDispenseName, client->plugin_->Plugins(), ctx);
  if (!stub.ok()) return fail(msg::kSpanDispense, msg::kDispense, stub.status());
  // The set holds only FunctionPluginKind under this name, so the cast cannot fail.
  auto dispensed = std::static_pointer_cast<FunctionPluginKind::Stub>(*stub);
  // The aliasing constructor: client_ points at the stub inside the wrapper but shares ownership
  // of the wrapper, which thus lives as long as client_ does.
  client->client_ = std::shared_ptr<protocol::Plugin::Stub>(dispensed, &dispensed->stub());
  return ConnectResult{client, client->Stderr(), common::OkStatus()};
}

std::pair<std::shared_ptr<PluginClient>, qcf::Diagnostics> Setup(const common::Context& ctx, const std::string& name,
                                                                 const std::string& path,
                                                                 const ClientLogOptions& log) {
  tracing::Span span = tracing::StartSpan(
      ctx, "policy.plugin.setup", {{"policy.plugin.name", name}, {"policy.plugin.path", path}}, kTracerScope);
  tracing::SpanEnder ender(span);
  // Passed to both steps so that their spans become children of this one.
  const common::Context spanCtx = ctx.WithSpan(span);
  qcf::Diagnostics diags;
  ConnectResult connected = Connect(spanCtx, name, path, log);
  // Connect has already killed the child and returns no client, so its standard error comes from
  // the result.
  if (!connected.Error.ok()) {
    span.SetStatus(tracing::StatusCode::kError, msg::kSpanConnection);
    diags.Append(errorDiagnostic(msg::kConnectionErrorSummary,
                                 common::Sprintf(msg::kConnectionErrorDetail, name, connected.Error.message(),
                                                 stderrSuffix(connected.Stderr))));
    return {nullptr, diags};
  }
  if (common::Status st = connected.Client->Setup(spanCtx); !st.ok()) {
    span.SetStatus(tracing::StatusCode::kError, msg::kSpanSetup);
    // Stopped before the buffer is read. The text is taken from the client again because
    // connected.Stderr was copied before the Setup call and would lack whatever the plugin wrote
    // during it.
    connected.Client->Stop();
    diags.Append(errorDiagnostic(msg::kSetupErrorSummary,
                                 common::Sprintf(msg::kSetupErrorDetail, name, st.message(),
                                                 stderrSuffix(connected.Client->Stderr()))));
    return {nullptr, diags};
  }
  return {connected.Client, diags};
}

// The options are captured by value, since the launcher outlives this call.
Launcher ProcessLauncher(ClientLogOptions log) {
  return [log](const common::Context& ctx, const std::string& name, const std::string& path) {
    auto [client, diags] = Setup(ctx, name, path, log);
    // After a failed Setup the client is null, so the engine gets a null plugin together with the
    // diagnostics.
    return std::make_pair(PluginPtr(std::move(client)), std::move(diags));
  };
}

// Needs client_, which Connect sets. A failure is both recorded on the span and returned; the free
// Setup turns it into a diagnostic and stops the child.
common::Status PluginClient::Setup(const common::Context& ctx) {
  tracing::Span span =
      tracing::StartSpan(ctx, "policy.plugin.setup_rpc", {{"policy.plugin.name", name_}}, kTracerScope);
  tracing::SpanEnder ender(span);
  const std::unique_ptr<grpc::ClientContext> call = grpctracing::NewCallContext(ctx.WithSpan(span), kCallTimeout);
  protocol::PluginSetupRequest request;
  protocol::PluginSetupResponse response;
  const grpc::Status status = client_->Setup(call.get(), request, &response);
  if (status.ok()) return common::OkStatus();
  common::Status err = rpcError(status);
  span.RecordError(err.message());
  span.SetStatus(tracing::StatusCode::kError, err.message());
  return err;
}

// A failed call yields no functions and one diagnostic. A function that cannot be decoded costs
// only itself: of three listed with one bad return type, two are returned along with one
// diagnostic, so callers have to look at both parts of the pair.
std::pair<FunctionMap, qcf::Diagnostics> PluginClient::ListFunctions(const common::Context& ctx) {
  tracing::Span span =
      tracing::StartSpan(ctx, "policy.plugin.list_functions", {{"policy.plugin.name", name_}}, kTracerScope);
  tracing::SpanEnder ender(span);
  FunctionMap functions;
  qcf::Diagnostics diags;
  const std::unique_ptr<grpc::ClientContext> call = grpctracing::NewCallContext(ctx.WithSpan(span), kCallTimeout);
  protocol::ListFunctionsRequest request;
  protocol::ListFunctionsResponse response;
  const grpc::Status status = client_->ListFunctions(call.get(), request, &response);
  if (!status.ok()) {
    const common::Status err = rpcError(status);
    span.SetStatus(tracing::StatusCode::kError, err.message());
    diags.Append(errorDiagnostic(msg::kListFailedSummary, err.message()));
    return {functions, diags};
  }
  for (const auto& [fnName, fn] : response.functions()) {
    auto decoded = decodeFunction(fn);
    if (auto* d = std::get_if<qcf::Diagnostic>(&decoded)) {
      diags.Append(std::move(*d));
    } else {
      functions.emplace(fnName, std::move(std::get<Function>(decoded)));
    }
  }
  return {functions, diags};
}

// Encodes the arguments by position, makes the call and decodes the answer. Every argument is
// encoded before anything is sent, so an encoding error never reaches the plugin.
common::Result<value::Value> PluginClient::ExecuteFunction(const common::Context& ctx, const std::string& name,
                                                           const value::Type& returnType,
                                                           std::span<const value::Type> paramTypes,
                                                           const std::optional<value::Type>& varType,
                                                           std::span<const value::Value> args) {
  tracing::Span span = tracing::StartSpan(ctx, "policy.plugin.execute_function",
                                          {{"policy.plugin.name", name_},
                                           {"policy.plugin.function", name},
                                           {"policy.plugin.args.count", static_cast<int64_t>(args.size())}},
                                          kTracerScope);
  tracing::SpanEnder ender(span);
  const auto fail = [&](const common::Status& err) -> common::Result<value::Value> {
    span.SetStatus(tracing::StatusCode::kError, err.message());
    return err;
  };
  protocol::ExecuteFunctionRequest request;
  request.set_name(name);
  for (size_t i = 0; i < args.size(); ++i) {
    // Fixed parameters come first, and later arguments share the variadic type. With two
    // paramTypes and a varType, arguments 0 and 1 use their own types and 2 onwards use varType;
    // without a varType, argument 2 has no type and fails as too many arguments.
    const value::Type* type = i < paramTypes.size() ? &paramTypes[i] : varType ? &*varType : nullptr;
    if (type == nullptr) return fail(common::Status::Error(msg::kTooManyArguments));
    auto encoded = valuecodec::MarshalValue(args[i], *type);
    if (!encoded.ok()) return fail(encoded.status());
    request.add_arguments(std::move(*encoded));
  }
  const std::unique_ptr<grpc::ClientContext> call = grpctracing::NewCallContext(ctx.WithSpan(span), kCallTimeout);
  protocol::ExecuteFunctionResponse response;
  const grpc::Status status = client_->ExecuteFunction(call.get(), request, &response);
  if (!status.ok()) return fail(rpcError(status));
  // The result is read as the returnType the caller supplied, which for BindFunction is the type
  // the function was listed with.
  return valuecodec::UnmarshalValue(response.result(), returnType);
}

void PluginClient::Stop() {
  // plugin_ is null until Connect creates it, and the destructor may run before that. Kill can
  // also run twice on one client, as when a failed Setup stops it and the destructor follows.
  if (plugin_) plugin_->Kill();
}

}  // namespace plugins
