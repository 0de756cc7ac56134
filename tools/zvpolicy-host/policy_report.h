// Helpers of the reference host for proto.Policy: attributes written as JSON,
// and readable reports of Setup diagnostics and evaluation results. Used by
// the demo and the end-to-end tests.
#pragma once

#include <ostream>
#include <string>

#include "common/status.h"
#include "proto/policy.pb.h"

namespace host {

// `json` (one JSON object) as the MessagePack value the plugin expects.
common::Result<proto::ResourceAttributes> AttributesFromJSON(const std::string& json);

// "allow", "deny", ... for the wire results.
std::string ResultName(proto::EvaluateResult result);

// One line per diagnostic: severity, summary, detail, where, and its snippet.
void PrintDiagnostics(std::ostream& out, const google::protobuf::RepeatedPtrField<proto::Diagnostic>& diags,
                      const std::string& indent);

// The overall result, then per policy its result, enforce blocks (messages
// and snippets) and diagnostics.
void PrintEvaluation(std::ostream& out, proto::EvaluateResult result,
                     const google::protobuf::RepeatedPtrField<proto::PolicyEvaluationDetail>& details);

}  // namespace host
