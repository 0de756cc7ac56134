// Refinements of unknown values (not null, string prefix, number bounds,
// collection length bounds) and ValueRange, what is known about any value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "value/number.h"
#include "value/type.h"
#include "value/value.h"

namespace value {

// What an unknown value is known to be. Bounds that do not apply to the
// value's type are never set. Default-constructed: nothing is known.
struct Refinements {
  bool notNull = false;
  std::string stringPrefix;  // "" when no prefix is known
  // Number bounds; absent means -Inf / +Inf. The bool is "inclusive".
  std::optional<std::pair<Number, bool>> lower;
  std::optional<std::pair<Number, bool>> upper;
  int64_t lengthLower = 0;
  std::optional<int64_t> lengthUpper;  // absent: unbounded

  bool Empty() const {
    return !notNull && stringPrefix.empty() && !lower && !upper && lengthLower == 0 && !lengthUpper;
  }
  bool operator==(const Refinements& o) const;
};

// Builds a refined copy of a value: `v.Refine().NotNull().StringPrefix("ab").NewValue()`.
// Known values and nulls come back unchanged; refinements that do not fit the
// value's type (a prefix on a number) are ignored, and for the dynamic
// pseudo-type only NotNull applies. Contradictory bounds keep the tighter one.
class RefinementBuilder {
 public:
  explicit RefinementBuilder(Value v);

  RefinementBuilder& NotNull();
  // A longer prefix replaces a shorter one that it extends.
  RefinementBuilder& StringPrefix(std::string_view prefix);
  RefinementBuilder& NumberRangeLowerBound(const Number& min, bool inclusive);
  RefinementBuilder& NumberRangeUpperBound(const Number& max, bool inclusive);
  RefinementBuilder& NumberRangeInclusive(const Number& min, const Number& max);
  RefinementBuilder& CollectionLengthLowerBound(int64_t min);
  RefinementBuilder& CollectionLengthUpperBound(int64_t max);
  RefinementBuilder& CollectionLength(int64_t n);

  Value NewValue() const;

 private:
  Value v_;
  Refinements r_;
  bool applies_ = false;
};

// What is known about a value, known or not. For known values the range is
// exact (a known number is its own lower and upper bound).
class ValueRange {
 public:
  explicit ValueRange(const Value& v);

  const Type& TypeConstraint() const { return type_; }
  bool CouldBeNull() const { return couldBeNull_; }
  bool DefinitelyNotNull() const { return !couldBeNull_; }
  // Known prefix of a string ("" when none).
  const std::string& StringPrefix() const { return prefix_; }
  // Bounds of a number: (bound, inclusive); -Inf/+Inf when unbounded.
  std::pair<Number, bool> NumberLowerBound() const;
  std::pair<Number, bool> NumberUpperBound() const;
  // Length bounds of a collection; upper is INT64_MAX when unbounded.
  int64_t LengthLowerBound() const { return lenLower_; }
  int64_t LengthUpperBound() const { return lenUpper_; }

 private:
  Type type_;
  bool couldBeNull_ = true;
  std::string prefix_;
  std::optional<std::pair<Number, bool>> lower_, upper_;
  int64_t lenLower_ = 0;
  int64_t lenUpper_ = INT64_MAX;
};

// The value standing for "one of a or b, not yet known which" (a conditional
// with an unknown condition): a null of resultType when both are null;
// otherwise an unknown of resultType, not null when both are known not to be
// null, with number bounds spanning both ranges (lower of the lower bounds,
// inclusive if either is inclusive at equal values; likewise the upper) when
// both are numbers, and length bounds spanning both when both are collections
// of the same type. Marks are left to the caller.
Value UnknownForEither(const Value& a, const Value& b, const Type& resultType);

// `s` cut to at most `maxBytes`, moved back to a UTF-8 character boundary and
// then to the last point where the rest of `s` starts a new normalisation
// segment (never between a character and a combining mark that follows it).
// Used for the wire form of long prefixes.
std::string TruncateStringPrefix(std::string_view s, size_t maxBytes);

}  // namespace value
