// Conversion of diagnostics to wire messages: result and severity numbering,
// ranges, snippets, expression values and the policy-set extras.
// Used by Setup and the evaluation calls.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/status.h"
#include "policy/diagnostics/snippet/expression_values.h"
#include "policy/diagnostics/snippet/snippet.h"
#include "policy/types/evaluate_result.h"
#include "proto/diagnostics.pb.h"
#include "qcf/body.h"
#include "qcf/diagnostic.h"

namespace proto {

// File name to parsed file: the Setup parser's table, which snippets are cut from.
using FileTable = std::map<std::string, qcf::FilePtr>;

// allow 0 -> 3, unknown 1 -> 1, deny 2 -> 4, error 3 -> 2, setup_error 4 -> 5,
// any other number -> 0: the wire numbering differs from the engine's.
proto::EvaluateResult FromEvaluateResult(types::EvaluateResult result);
// error -> ERROR (2), warning -> WARNING (1): also swapped.
proto::Severity FromSeverity(qcf::DiagnosticSeverity severity);
void FromRange(const qcf::Range& range, proto::Range* out);
void FromSnippet(const snippet::DiagnosticSnippet& snippet, proto::Snippet* out);

// Fills `out` (a fresh message) from `d`. Fails only on an attribute path
// with an unsupported index key.
common::Status FromQcfDiagnostic(const qcf::Diagnostic& d, const FileTable& files, proto::Diagnostic* out);
// Appends one message per diagnostic, in order; the first error ends it.
common::Status FromQcfDiagnostics(const qcf::Diagnostics& diags, const FileTable& files,
                                  google::protobuf::RepeatedPtrField<proto::Diagnostic>* out);

// The value in the dynamic MessagePack encoding under its path.
common::Status FromPolicyValue(const value::Path& path, const value::Value& v, proto::ExpressionValue* out);
// Entries whose path or value cannot be converted are left out.
void FromPolicyValues(const std::vector<snippet::ExpressionValue>& values,
                      google::protobuf::RepeatedPtrField<proto::ExpressionValue>* out);

}  // namespace proto
