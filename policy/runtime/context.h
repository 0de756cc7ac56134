// runtime::Context: one expression scope of an evaluation (a policy set's, or
// a policy's under it) with the values of its inputs and locals. Used by every node.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>

#include "policy/runtime/addrs/reference.h"
#include "policy/runtime/addrs/referenceable.h"
#include "policy/runtime/framework/file.h"
#include "qcf/diagnostic.h"
#include "qcf/eval_context.h"
#include "qcf/expression.h"
#include "value/type.h"
#include "value/value.h"

namespace runtime {

class Context;
using ContextPtr = std::shared_ptr<Context>;

// What EvaluateExpression returns: the value (the empty value on failure), the
// evaluation context it ran in (null when evaluation was not attempted) and the diagnostics.
struct Evaluated {
  value::Value Value;
  qcf::EvalContextPtr EvalContext;
  qcf::Diagnostics Diagnostics;
};

// An expression with the references of its variables parsed once: evaluating
// it again looks their values up without walking its syntax tree. Policies
// and locals keep theirs for the life of the engine.
struct PreparedExpression {
  explicit PreparedExpression(qcf::ExpressionPtr expr)
      : Expression(std::move(expr)), References(addrs::ParseReferences(Expression)) {}

  qcf::ExpressionPtr Expression;
  addrs::ParsedReferences References;
};

class Context {
 public:
  // `functions` is an evaluation context that holds only the scope's function
  // table; every expression context descends from it, so the table is built
  // once per scope rather than copied per expression.
  Context(ContextPtr parent, std::shared_ptr<const qcf::EvalContext> functions,
          std::shared_ptr<const framework::File> file, value::Value attrs, value::Value meta,
          value::Value priorAttrs);

  // A child scope sharing this scope's functions, file and object values.
  static ContextPtr NewChild(const ContextPtr& parent);

  // Evaluates `expr` and converts the result to `want`. References to
  // inputs and locals are looked up here and in the parents; a reference to
  // one that failed (holds the empty value) ends evaluation quietly with the
  // empty value, so a failure is reported once. A sensitive value anywhere in
  // the result makes the whole result sensitive.
  Evaluated EvaluateExpression(const PreparedExpression& expr, const value::Type& want) const;
  Evaluated EvaluateExpression(const qcf::ExpressionPtr& expr, const value::Type& want) const {
    return EvaluateExpression(PreparedExpression(expr), want);
  }

  // The value stored for `ref` here or in a parent.
  std::pair<value::Value, bool> GetReference(const addrs::Referenceable& ref) const;
  void SetReference(const addrs::Referenceable& ref, value::Value v);

  const std::shared_ptr<const framework::File>& File() const { return file_; }
  std::string FileName() const { return file_ ? file_->Name : std::string(); }
  std::string FilePath() const { return file_ ? file_->Path : std::string(); }
  qcf::FilePtr FileContent() const { return file_ ? file_->Content : nullptr; }
  const std::shared_ptr<const qcf::EvalContext>& Functions() const { return functions_; }
  const value::Value& Attrs() const { return attrs_; }
  const value::Value& Meta() const { return meta_; }
  const value::Value& PriorAttrs() const { return priorAttrs_; }

 private:
  Context(ContextPtr parent, const Context& like);

  const ContextPtr parent_;
  const std::shared_ptr<const qcf::EvalContext> functions_;
  const std::shared_ptr<const framework::File> file_;
  const value::Value attrs_;
  const value::Value meta_;
  const value::Value priorAttrs_;
  // A child of functions_ holding `meta`, `attrs` and `prior_attrs`, which are
  // the same for every expression of the scope (and of its children); each
  // expression's context is its child holding `local` and `input`.
  const std::shared_ptr<const qcf::EvalContext> objects_;

  mutable std::shared_mutex mu_;
  std::map<addrs::Referenceable, value::Value> references_;  // GUARDED_BY(mu_)
};

}  // namespace runtime
