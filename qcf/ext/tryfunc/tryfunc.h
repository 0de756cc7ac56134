// The functions `try` and `can`: they take their arguments as unevaluated
// expressions and judge them by their diagnostics. The function table
// registers them as core::try and core::can.
#pragma once

#include "value/function.h"

namespace tryfunc {

// try(expressions...): the value of the first expression that evaluates
// without errors; unknown as soon as one is not wholly known.
const value::Function& TryFunc();

// can(expression): whether the expression evaluates without errors.
const value::Function& CanFunc();

}  // namespace tryfunc
