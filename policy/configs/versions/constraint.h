// Version constraints (">= 1.2, < 2.0", "~> 1.2"): parsing, the check of a
// version against them, and whether a set of constraints can be met at all.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "policy/configs/versions/version.h"

namespace configs {

enum class ConstraintOperator {
  kEqual,         // "=" or no operator
  kNotEqual,      // "!="
  kGreater,       // ">"
  kLess,          // "<"
  kGreaterEqual,  // ">="
  kLessEqual,     // "<="
  kPessimistic,   // "~>": at least the version, within its last written segment
};

// One comma-separated term of a constraint.
class ConstraintTerm {
 public:
  ConstraintTerm(ConstraintOperator op, Version version, std::string original)
      : op_(op), version_(std::move(version)), original_(std::move(original)) {}

  ConstraintOperator Operator() const { return op_; }
  const Version& Reference() const { return version_; }
  const std::string& Original() const { return original_; }

  bool Check(const Version& v) const;

 private:
  ConstraintOperator op_;
  Version version_;
  std::string original_;
};

// The terms of one constraint text; a version satisfies it when it satisfies every term.
class Constraint {
 public:
  explicit Constraint(std::vector<ConstraintTerm> terms) : terms_(std::move(terms)) {}

  const std::vector<ConstraintTerm>& Terms() const { return terms_; }
  // Checks the terms in order and stops at the first that fails.
  bool Check(const Version& v) const;

 private:
  std::vector<ConstraintTerm> terms_;
};

// constraint := term ( "," term )*
// term       := ws* [ "<=" | ">=" | "!=" | "~>" | "<" | ">" | "=" ] ws* version ws*
common::Result<Constraint> NewConstraint(std::string_view text);

// Whether no single version can satisfy every term of the text, judged from
// the tightest lower and upper bounds its terms give. "!=" terms and terms
// that do not parse give no bounds.
bool ConstraintsDisjoint(std::string_view text);

// The exclusive upper end of "~>" on a version text: the second-to-last
// number raised by one and the rest zeroed ("1.2.3" gives "1.3.0", "1" gives
// "2"). Anything after "-" is ignored; no value when a part is not a number.
std::optional<std::string> TildeLimit(std::string_view versionText);

}  // namespace configs
