// PluginClient: a function plugin running as a child process, reached over
// protocol.Plugin. Connect starts it, Setup also runs its Setup call; the
// engine and evaluations use it through the plugins::Plugin seam.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "common/context.h"
#include "common/status.h"
#include "common/text_tail.h"
#include "logging/logger.h"
#include "plugin/client/client.h"
#include "policy/plugins/plugin.h"
#include "protocol/plugin.grpc.pb.h"
#include "qcf/diagnostic.h"

namespace plugins {

// Where the clients' own log lines go. The level of each plugin's client
// comes from ZV_POLICY_LOG_LEVEL_<name> (Error when unset or unknown).
struct ClientLogOptions {
  logging::WriterPtr Output;  // standard error when null
  bool JSONFormat = true;
};

// How long a call into a plugin may take when the caller's context has no
// deadline: a plugin that never answers must not hold an evaluation, and its
// workers, for ever. Calls made for a gRPC call being served
// (grpctracing::WithIncomingCall) also end when that call is cancelled.
inline constexpr auto kCallTimeout = std::chrono::minutes(5);

struct ConnectResult;

class PluginClient final : public Plugin {
 public:
  ~PluginClient() override;

  // Calls protocol.Plugin/Setup.
  common::Status Setup(const common::Context& ctx);

  std::pair<FunctionMap, qcf::Diagnostics> ListFunctions(const common::Context& ctx) override;
  common::Result<value::Value> ExecuteFunction(const common::Context& ctx, const std::string& name,
                                               const value::Type& returnType,
                                               std::span<const value::Type> paramTypes,
                                               const std::optional<value::Type>& varType,
                                               std::span<const value::Value> args) override;
  // Kills the child process; idempotent.
  void Stop() override;

  // What the child has written to its standard error so far: the last
  // common::kTextTailLimit bytes, with a note when earlier output was dropped.
  std::string Stderr() const;

 private:
  friend ConnectResult Connect(const common::Context& ctx, const std::string& name, const std::string& path,
                                      const ClientLogOptions& log);
  PluginClient() = default;

  struct StderrBuffer {
    mutable std::mutex mu;
    common::TextTail text;  // GUARDED_BY(mu)
  };

  std::unique_ptr<plugin::Client> plugin_;
  std::shared_ptr<protocol::Plugin::Stub> client_;
  std::string name_;
  std::shared_ptr<StderrBuffer> stderr_ = std::make_shared<StderrBuffer>();
};

struct ConnectResult {
  std::shared_ptr<PluginClient> Client;  // null on failure
  std::string Stderr;                    // the child's standard error so far (its tail)
  common::Status Error;
};

// Starts the executable at `path` as the plugin `name` and connects to it.
// The child is killed when `ctx` is cancelled.
ConnectResult Connect(const common::Context& ctx, const std::string& name, const std::string& path,
                      const ClientLogOptions& log = {});

// Connect plus the Setup call; failures are diagnostics for the policy author.
std::pair<std::shared_ptr<PluginClient>, qcf::Diagnostics> Setup(const common::Context& ctx, const std::string& name,
                                                                 const std::string& path,
                                                                 const ClientLogOptions& log = {});

// The launcher the engine is given: Setup with these log options.
Launcher ProcessLauncher(ClientLogOptions log = {});

}  // namespace plugins
