// The standard operator functions of the value system, as Functions (the
// evaluator's binary and unary operations call these).
#pragma once

#include "value/function.h"

namespace value {

// Number operands (converted by the caller), number results.
const Function& AddFunc();
const Function& SubtractFunc();
const Function& MultiplyFunc();
const Function& DivideFunc();
const Function& ModuloFunc();
const Function& NegateFunc();
// Number operands, bool result.
const Function& GreaterThanFunc();
const Function& GreaterThanOrEqualToFunc();
const Function& LessThanFunc();
const Function& LessThanOrEqualToFunc();
// Operands of any type (null, unknown and marked allowed), bool result.
const Function& EqualFunc();
const Function& NotEqualFunc();
// Bool operands, bool result; a known false (&&) or true (||) decides alone.
const Function& AndFunc();
const Function& OrFunc();
const Function& NotFunc();

}  // namespace value
