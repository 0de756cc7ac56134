// Conversion of the engine's per-policy results to wire messages. Used by the
// evaluation calls.
#pragma once

#include <vector>

#include "common/status.h"
#include "policy/runtime/policy_detail.h"
#include "proto/diagnostic_conversion.h"
#include "proto/policy.pb.h"

namespace proto {

// Absent ranges and snippets stay absent; Target is not sent.
common::Status FromEnforceBlockResult(const runtime::EnforceBlockResult& r, const FileTable& files,
                                      proto::EnforceBlockResult* out);
common::Status FromPolicyEvaluationDetail(const runtime::PolicyEvaluationDetail& detail, const FileTable& files,
                                          proto::PolicyEvaluationDetail* out);
// In order; the first error ends it.
common::Status FromPolicyEvaluationDetails(const std::vector<runtime::PolicyEvaluationDetail>& details,
                                           const FileTable& files,
                                           google::protobuf::RepeatedPtrField<proto::PolicyEvaluationDetail>* out);

}  // namespace proto
