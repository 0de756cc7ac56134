// The extras the engine hangs on a qcf::Diagnostic: the result it imposes, the
// attribute it concerns, its file and its policy set. Read back by the wire conversion.
#pragma once

#include <memory>
#include <string>

#include "policy/types/evaluate_result.h"
#include "qcf/diagnostic.h"
#include "value/path.h"

namespace diagnostics {

// Something that can take the rest of an extra chain.
class Wrapper {
 public:
  virtual ~Wrapper() = default;
  virtual void Wrap(qcf::DiagnosticExtraPtr next) = 0;
};

// The link every extra record embeds: several extras form a chain in the
// single Extra slot, walkable by qcf::DiagnosticExtra<T>. A record is filled
// before it is attached and never changed once a diagnostic is shared.
class Unwrapper : public qcf::DiagnosticExtraObject, public qcf::DiagnosticExtraUnwrapper, public Wrapper {
 public:
  qcf::DiagnosticExtraPtr Next;

  void Wrap(qcf::DiagnosticExtraPtr next) override { Next = std::move(next); }
  qcf::DiagnosticExtraPtr UnwrapDiagnosticExtra() const override { return Next; }
  // A copy of this record (with the same Next), for copy-on-write updates of a chain.
  virtual std::shared_ptr<Unwrapper> Clone() const = 0;
};

// The result a diagnostic imposes on the policy it belongs to.
class Result final : public Unwrapper {
 public:
  explicit Result(types::EvaluateResult r = types::EvaluateResult::kAllow) : EvaluateResult(r) {}
  types::EvaluateResult EvaluateResult;
  std::shared_ptr<Unwrapper> Clone() const override { return std::make_shared<Result>(*this); }
};

// The attribute of the evaluated object the diagnostic concerns.
class Attribute final : public Unwrapper {
 public:
  explicit Attribute(value::Path path = {}) : Path(std::move(path)) {}
  value::Path Path;
  std::shared_ptr<Unwrapper> Clone() const override { return std::make_shared<Attribute>(*this); }
};

// The file the diagnostic concerns.
class FileMeta final : public Unwrapper {
 public:
  explicit FileMeta(std::string path = {}) : Path(std::move(path)) {}
  std::string Path;
  std::shared_ptr<Unwrapper> Clone() const override { return std::make_shared<FileMeta>(*this); }
};

// The policy set the diagnostic comes from.
class PolicySetMeta final : public Unwrapper {
 public:
  PolicySetMeta(std::string name = {}, std::string path = {}) : Name(std::move(name)), Path(std::move(path)) {}
  std::string Name;
  std::string Path;
  std::shared_ptr<Unwrapper> Clone() const override { return std::make_shared<PolicySetMeta>(*this); }
};

// Makes `wrapper` the head of the diagnostic's extra chain, the existing extra
// (if any) following it. The newest extra is always found first.
void AddExtra(qcf::Diagnostic& diagnostic, std::shared_ptr<Unwrapper> wrapper);

}  // namespace diagnostics
