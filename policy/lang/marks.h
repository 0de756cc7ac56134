// The "Sensitive" mark and the deep mark test. Used by the sensitivity
// functions, by input nodes that mark sensitive inputs and by redaction.
#pragma once

#include <string_view>

#include "value/marks.h"
#include "value/value.h"

namespace lang {

// The one mark the engine sets: the text "Sensitive" in the "lang" namespace
// (debug form "lang.Sensitive").
const value::Mark& SensitiveMark();

// Whether `v`, or any value nested in it at any depth, carries the mark of
// this namespace named `markName`.
bool Contains(const value::Value& v, std::string_view markName);

}  // namespace lang
