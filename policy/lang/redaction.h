// Message redaction: the text of an enforce block's message with every
// sensitive value replaced by "(sensitive value)". Used by the enforce nodes.
#pragma once

#include <span>
#include <string>
#include <utility>

#include "qcf/diagnostic.h"
#include "qcf/eval_context.h"
#include "qcf/expression.h"
#include "value/value.h"

namespace lang {

// The evaluated message as text. A native template is built part by part, so
// literal parts stay and only sensitive interpolations are replaced; parts
// that fail, are unknown or null, or cannot become text are left out. Any
// other expression yields its whole text, or "" when it fails, is unknown or
// null or cannot become text. The diagnostics of the evaluation are returned.
std::pair<std::string, qcf::Diagnostics> EvaluateMessageWithRedaction(const qcf::Expression& expr,
                                                                      const qcf::EvalContext* ctx);

// The diagnostics with every text of a sensitive value found in `sources`
// replaced by "(sensitive value)" in their summaries and details, so that an
// error message quoting an argument does not reveal it. Strings and numbers
// shorter than kMinRedactedText bytes are left alone: hiding every "1" or
// "on" would garble messages while revealing next to nothing. Diagnostics
// that need no change are returned as they are (shared, not copied).
inline constexpr size_t kMinRedactedText = 3;
qcf::Diagnostics RedactSensitiveTexts(const qcf::Diagnostics& diags, std::span<const value::Value> sources);

}  // namespace lang
