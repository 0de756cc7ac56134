/*
 * Copies the engine's policy results into protobuf messages from the list downwards: a message is
 * appended for each detail, its enforce blocks are converted next, and both levels pass their
 * diagnostics and the same file table to FromQcfDiagnostics. Messages are filled in place, so
 * after an error the output is partly written and only the returned status tells.
 */
#include "proto/detail_conversion.h"

namespace proto {

common::Status FromEnforceBlockResult(const runtime::EnforceBlockResult& r, const FileTable& files,
                                      proto::EnforceBlockResult* out) {
  RETURN_IF_ERROR(FromQcfDiagnostics(r.Diagnostics, files, out->mutable_diagnostics()));
  // mutable_range() creates the submessage, so calling it without a range would make has_range()
  // true for the receiver.
  if (r.Range) FromRange(*r.Range, out->mutable_range());
  if (r.Snippet) FromSnippet(*r.Snippet, out->mutable_snippet());
  out->set_result(FromEvaluateResult(r.Result));
  out->set_condition_passed(r.ConditionPassed);
  out->set_message(r.Message);
  out->set_block_index(r.EnforceIndex);
  return common::OkStatus();
}

common::Status FromPolicyEvaluationDetail(const runtime::PolicyEvaluationDetail& detail, const FileTable& files,
                                          proto::PolicyEvaluationDetail* out) {
  out->mutable_enforce_results()->Reserve(static_cast<int>(detail.EnforceResults.size()));
  for (const runtime::EnforceBlockResult& r : detail.EnforceResults) {
    // The element is appended before it is converted, so a failing block stays behind as a
    // half-filled last entry.
    RETURN_IF_ERROR(FromEnforceBlockResult(r, files, out->add_enforce_results()));
  }
  RETURN_IF_ERROR(FromQcfDiagnostics(detail.Diagnostics, files, out->mutable_diagnostics()));
  out->set_address(detail.Address);
  out->set_result(FromEvaluateResult(detail.Result));
  out->set_file(detail.File);
  if (detail.DefRange) FromRange(*detail.DefRange, out->mutable_def_range());
  out->set_policy_set_name(detail.PolicySetName);
  if (detail.PolicySetEnforcement) out->set_policy_set_enforcement(detail.PolicySetEnforcement->String());
  return common::OkStatus();
}

common::Status FromPolicyEvaluationDetails(const std::vector<runtime::PolicyEvaluationDetail>& details,
                                           const FileTable& files,
                                           google::protobuf::RepeatedPtrField<proto::PolicyEvaluationDetail>* out) {
  // The output may already hold entries: with 2 present and 3 details, room for 5 is reserved.
  out->Reserve(out->size() + static_cast<int>(details.size()));
  for (const runtime::PolicyEvaluationDetail& detail : details) {
    RETURN_IF_ERROR(FromPolicyEvaluationDetail(detail, files, out->Add()));
  }
  return common::OkStatus();
}

}  // namespace proto
