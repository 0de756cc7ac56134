// Pieces of the function table shared by its source files; not for use
// outside policy/lang.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/status.h"
#include "policy/lang/functions.h"
#include "value/function.h"

namespace lang::detail {

// Which kinds of argument a parameter lets through to the implementation.
struct Allow {
  bool null = false;
  bool unknown = false;
  bool dynamic = false;
  bool marked = false;
};
inline constexpr Allow kAllowAll{true, true, true, true};

value::Parameter param(std::string name, value::Type type, Allow allow = {}, std::string_view description = {});

// Refinement of results that are never null.
void notNull(value::RefinementBuilder& b);

// The functions of this system that capture nothing (core::one to core::toset).
void addSystemFunctions(FunctionMap& m);
// core::getresources, core::getdatasource and core::gethttprequest, bound to
// the evaluation's context and callbacks.
void addCallbackFunctions(FunctionMap& m, const common::Context& ctx, const Callbacks& callbacks,
                          const FunctionOptions& options);

}  // namespace lang::detail
