// The core:: function table that every policy can call: the system's own
// functions, the host callbacks, HTTP requests and the standard library.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "common/context.h"
#include "policy/lang/callbacks.h"
#include "policy/lang/http_request.h"
#include "value/function.h"

namespace lang {

// Function name ("core::length") to function; the same map type as
// qcf::EvalContext::FunctionMap.
using FunctionMap = std::map<std::string, value::Function, std::less<>>;

// Settings that tests change; production code uses the defaults.
struct FunctionOptions {
  HttpOptions http;
};

// A new table of every core:: function. The callback and HTTP functions open
// their spans under `ctx` (the evaluation's context) and stop when it is
// cancelled; either callback may be absent. The table is cheap to build: the
// functions that capture nothing are built once per process and shared.
FunctionMap GetFunctions(const common::Context& ctx, const Callbacks& callbacks);
FunctionMap GetFunctions(const common::Context& ctx, const Callbacks& callbacks, const FunctionOptions& options);

// The two halves of that table, for callers that layer them (a table per
// evaluation under one shared by all): the functions that capture nothing,
// built once per process, and the ones bound to `ctx` and `callbacks`.
const FunctionMap& ContextFreeFunctions();
FunctionMap CallFunctions(const common::Context& ctx, const Callbacks& callbacks,
                          const FunctionOptions& options = FunctionOptions{});

}  // namespace lang
