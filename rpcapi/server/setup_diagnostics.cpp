/*
 * Turns diagnostics into new lists of the same order and length and leaves the input as it was.
 * Entries that need no change are passed on as the pointers they are; the others are rebuilt from
 * a copy with the extra information. The policy-set pass first indexes the files by absolute path,
 * then looks up each subject's file.
 */
#include "rpcapi/server/setup_diagnostics.h"

#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "policy/diagnostics/builder.h"
#include "policy/diagnostics/extras.h"

namespace server {
namespace {

// The absolute form of a path; the path as it is when the working directory
// cannot be read.
std::string comparable(const std::string& path) {
  common::Result<std::string> abs = absolutePath(path);
  return abs.ok() ? std::move(abs).value() : path;
}

// Either field is enough: a diagnostic that has only a name keeps it and is not given another set.
bool hasPolicySetInfo(const qcf::Diagnostic& d) {
  auto meta = qcf::DiagnosticExtra<diagnostics::PolicySetMeta>(d);
  return meta != nullptr && (!meta->Path.empty() || !meta->Name.empty());
}

}  // namespace

common::Result<std::string> absolutePath(const std::string& path) {
  std::error_code ec;
  // An empty path is relative to the working directory like any other.
  const std::filesystem::path abs =
      path.empty() ? std::filesystem::current_path(ec) : std::filesystem::absolute(path, ec);
  if (ec) return common::Status::Error(ec.message());
  // Works on the text alone: /p/a/../b becomes /p/b, whether or not a is a symbolic link.
  return abs.lexically_normal().string();
}

qcf::Diagnostics enrichDiagsWithPolicySetInfo(const qcf::Diagnostics& diags, const framework::Files& files) {
  if (diags.size() == 0) return diags;
  std::map<std::string, const framework::File*> byPath;
  // The map points into files and must not outlive it. Of two files with the same absolute form,
  // emplace keeps the first.
  for (const auto& [file, content] : files) byPath.emplace(comparable(file.Path), &file);

  qcf::Diagnostics out;
  for (const qcf::DiagnosticPtr& d : diags) {
    if (hasPolicySetInfo(*d) || !d->Subject) {
      out.Append(d);
      continue;
    }
    auto it = byPath.find(comparable(d->Subject->Filename));
    if (it == byPath.end()) {
      out.Append(d);
      continue;
    }
    out.Append(diagnostics::DiagnosticBuilder(*d).WithPolicySetInfo(it->second).Build());
  }
  return out;
}

qcf::Diagnostics markErrorDiagsAsSetupErrors(const qcf::Diagnostics& diags) {
  if (diags.size() == 0) return diags;
  qcf::Diagnostics out;
  for (const qcf::DiagnosticPtr& d : diags) {
    if (d->Severity != qcf::DiagnosticSeverity::kError) {
      out.Append(d);
      continue;
    }
    out.Append(diagnostics::DiagnosticBuilder(*d).WithEvaluateResult(types::EvaluateResult::kSetupError).Build());
  }
  return out;
}

}  // namespace server
