// The function-plugin seam: what the engine and an evaluation need from a
// function plugin (list its functions, execute one), independent of how the
// plugin runs. The process-backed client implements it; tests supply fakes.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/status.h"
#include "qcf/diagnostic.h"
#include "value/function.h"
#include "value/type.h"
#include "value/value.h"

namespace plugins {

// One function a plugin lists: its signature and a fixed return type.
struct Function {
  std::string Description;
  std::vector<value::Parameter> Params;
  std::optional<value::Parameter> VarParam;
  value::Type ReturnType;
};

using FunctionMap = std::map<std::string, Function>;

// A started function plugin. Calls may come from several threads at once;
// each is an independent request.
class Plugin {
 public:
  virtual ~Plugin() = default;

  virtual std::pair<FunctionMap, qcf::Diagnostics> ListFunctions(const common::Context& ctx) = 0;

  // Encodes the arguments against the parameter (or variadic) types, calls the
  // function and decodes the result against the return type.
  virtual common::Result<value::Value> ExecuteFunction(const common::Context& ctx, const std::string& name,
                                                       const value::Type& returnType,
                                                       std::span<const value::Type> paramTypes,
                                                       const std::optional<value::Type>& varType,
                                                       std::span<const value::Value> args) = 0;

  // Ends the plugin (kills its process). Idempotent.
  virtual void Stop() = 0;
};

using PluginPtr = std::shared_ptr<Plugin>;

// Plugins by declared name; Stop stops every one of them.
class Plugins {
 public:
  std::map<std::string, PluginPtr> byName;

  void Stop() {
    for (auto& [name, plugin] : byName) {
      if (plugin) plugin->Stop();
    }
  }
};

// Starts the plugin `name` from the executable at `path` and runs its Setup
// call. Failures are diagnostics (no plugin is returned).
using Launcher = std::function<std::pair<PluginPtr, qcf::Diagnostics>(
    const common::Context& ctx, const std::string& name, const std::string& path)>;

}  // namespace plugins
