// The standard function library of the value system (numeric, string, regex,
// date, collection, set and encoding functions). policy/lang binds these under core:: names.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "value/function.h"

namespace stdlib {

using FunctionTable = std::map<std::string, value::Function, std::less<>>;

// Every standard function, keyed by its short name ("abs", "ceil", "format",
// ...). Built once per process; the functions are immutable and safe to call
// from any thread. Parameter names are the documented ones (`num`, `str`,
// `separator`, `lists`, `inputMap`, `first_set`, ...).
const FunctionTable& StandardFunctions();

// One function by short name; Abort when there is none (a programming error).
const value::Function& Get(std::string_view name);

}  // namespace stdlib
