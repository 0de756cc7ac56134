// Extras that function-call diagnostics carry, so that the wire conversion can
// tell which function failed or was missing. Set by the expression evaluator.
#pragma once

#include <string>

#include "qcf/diagnostic.h"

namespace qcfsyntax {

// On diagnostics of calls that failed (argument or call errors).
class FunctionCallDiagExtra {
 public:
  virtual ~FunctionCallDiagExtra() = default;
  virtual std::string CalledFunctionName() const = 0;
  virtual std::string FunctionCallError() const = 0;
};

// On diagnostics of calls to functions that do not exist.
class FunctionCallUnknownDiagExtra {
 public:
  virtual ~FunctionCallUnknownDiagExtra() = default;
  virtual std::string CalledFunctionName() const = 0;
  virtual std::string CalledFunctionNamespace() const = 0;
};

class functionCallDiagExtra : public qcf::DiagnosticExtraObject, public FunctionCallDiagExtra {
 public:
  functionCallDiagExtra(std::string name, std::string err) : name_(std::move(name)), err_(std::move(err)) {}
  std::string CalledFunctionName() const override { return name_; }
  std::string FunctionCallError() const override { return err_; }

 private:
  std::string name_;
  std::string err_;
};

class functionCallUnknownDiagExtra : public qcf::DiagnosticExtraObject, public FunctionCallUnknownDiagExtra {
 public:
  functionCallUnknownDiagExtra(std::string name, std::string ns) : name_(std::move(name)), ns_(std::move(ns)) {}
  std::string CalledFunctionName() const override { return name_; }
  std::string CalledFunctionNamespace() const override { return ns_; }

 private:
  std::string name_;
  std::string ns_;
};

}  // namespace qcfsyntax
