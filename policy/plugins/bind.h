// BindFunction: a listed plugin function as a function of the value system,
// ready to be registered as "plugin::NAME::FUNCTION" in an evaluation's
// function table. Used by evaluations (and tests that call plugins from
// expressions).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/blocking.h"
#include "common/context.h"
#include "policy/plugins/plugin.h"
#include "value/function.h"

namespace plugins {

// Calls `name` of `plugin` under `ctx` with the signature `fn`. The value
// system checks the argument count and permissions before the call; a
// failed call is a function-call error with the plugin's error text.
inline value::Function BindFunction(PluginPtr plugin, common::Context ctx, std::string name, const Function& fn) {
  std::vector<value::Type> paramTypes;
  for (const value::Parameter& p : fn.Params) paramTypes.push_back(p.type);
  std::optional<value::Type> varType;
  if (fn.VarParam) varType = fn.VarParam->type;
  value::FunctionSpec spec;
  spec.description = fn.Description;
  spec.params = fn.Params;
  spec.varParam = fn.VarParam;
  spec.type = value::StaticReturnType(fn.ReturnType);
  spec.impl = [plugin = std::move(plugin), ctx = std::move(ctx), name = std::move(name),
               paramTypes = std::move(paramTypes), varType = std::move(varType)](
                  std::span<const value::Value> args, const value::Type& retType) -> value::FuncResult<value::Value> {
    common::AboutToBlock();  // the plugin answers over the wire
    auto result = plugin->ExecuteFunction(ctx, name, retType, paramTypes, varType, args);
    if (!result.ok()) return value::FunctionError::General(result.status().message());
    return std::move(result).value();
  };
  return value::Function(std::move(spec));
}

}  // namespace plugins
