// Conversion of proto.Policy answers into the runner's Report records.
// Used by the commands after each Setup and Evaluate call.
#pragma once

#include <google/protobuf/repeated_ptr_field.h>

#include "proto/policy.pb.h"
#include "tools/zvpolicy-host/runner/report.h"

namespace runner {

std::vector<Diagnostic> DiagnosticsFromWire(const google::protobuf::RepeatedPtrField<proto::Diagnostic>& diags);

// The overall result and the policy details of one Evaluate answer.
void FillOutcome(proto::EvaluateResult result,
                 const google::protobuf::RepeatedPtrField<proto::PolicyEvaluationDetail>& details,
                 ObjectOutcome& out);

// `path` relative to the working directory when it lies under it, so that
// reports read the same on every machine.
std::string DisplayPath(const std::string& path);

// "attrs.tags[\"owner\"]" for a reference path.
std::string ReferenceText(const proto::AttributePath& path);

}  // namespace runner
