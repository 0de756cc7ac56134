// Tracing attributes that describe source positions and values without
// revealing any value. Used by every node of the engine.
#pragma once

#include <string_view>

#include "common/tracing.h"
#include "qcf/range.h"
#include "value/value.h"

namespace runtime {

// prefix.file, prefix.line and prefix.column of the range's start.
tracing::Attributes sourceLocationAttrs(std::string_view prefix, const qcf::Range& range);
// prefix.nil for the empty value; else prefix.type and one of prefix.null,
// prefix.unknown, prefix.marked or prefix.length (none for numbers and bools).
tracing::Attributes valueResultAttrs(std::string_view prefix, const value::Value& v);

}  // namespace runtime
