/*
 * Records what is already certain about an unknown value and reads it back. RefinementBuilder
 * starts from the refinements a value has, lets each call only tighten them, and NewValue turns
 * them into a new unknown, or into a known value when just one is left. ValueRange describes known
 * and unknown values in the same form, which lets UnknownForEither join two of them without caring
 * which is which. TruncateStringPrefix shortens text so that the part kept still holds once more
 * text follows.
 */
#include "value/refinement.h"

#include <unicode/normalizer2.h>

#include <algorithm>
#include <unicode/utf8.h>

#include "value/value_internal.h"

namespace value {

namespace {

// Tuples and objects are left out, since their type already fixes how many elements they have.
bool isCollection(const Type& t) { return t.IsListType() || t.IsSetType() || t.IsMapType(); }

// The length of the longest prefix of s[0, n) at whose end the text that
// follows in `s` starts a new normalisation segment, so that cutting there
// cannot change how the kept text normalises.
size_t stableCut(std::string_view s, size_t n) {
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(err);
  // Without the normaliser the cut stays where the caller put it.
  if (U_FAILURE(err) || !nfc) return n;
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  int32_t len = static_cast<int32_t>(s.size());
  int32_t cut = static_cast<int32_t>(n);
  // Looks at the character after the cut and steps back one character until a boundary lies before
  // it. For "a", "e" and a combining acute accent with n = 2, the accent could join the "e", so
  // the cut moves to 1 and only "a" is kept.
  while (cut > 0 && cut < len) {
    int32_t i = cut;
    UChar32 next;
    U8_NEXT(bytes, i, len, next);
    // U8_NEXT gives a negative value for malformed bytes, which count as no boundary.
    if (next >= 0 && nfc->hasBoundaryBefore(next)) break;
    U8_BACK_1(bytes, 0, cut);
  }
  return static_cast<size_t>(cut);
}

}  // namespace

bool Refinements::operator==(const Refinements& o) const {
  // The inclusive flag counts too: "at least 1" and "more than 1" are different bounds. Two absent
  // bounds are equal.
  auto eqBound = [](const std::optional<std::pair<Number, bool>>& a, const std::optional<std::pair<Number, bool>>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || (a->first == b->first && a->second == b->second);
  };
  return notNull == o.notNull && stringPrefix == o.stringPrefix && eqBound(lower, o.lower) && eqBound(upper, o.upper) &&
         lengthLower == o.lengthLower && lengthUpper == o.lengthUpper;
}

RefinementBuilder::RefinementBuilder(Value v) : v_(std::move(v)) {
  // Only an unknown value can be refined. For others the calls have no effect, and NewValue
  // returns the value as it came.
  applies_ = !v_.IsEmpty() && !v_.IsKnown();
  if (applies_) r_ = v_.GetRefinements();
}

RefinementBuilder& RefinementBuilder::NotNull() {
  // Needs no applies_ check, because NewValue does not read r_ when applies_ is false.
  r_.notNull = true;
  return *this;
}

RefinementBuilder& RefinementBuilder::StringPrefix(std::string_view prefix) {
  if (!applies_ || !v_.Type().IsString()) return *this;
  std::string p(prefix);
  // Accepts a prefix only if it extends the current one: after "ab", "abc" is taken, while "a" or
  // "xyz" is ignored.
  if (p.size() > r_.stringPrefix.size() && p.compare(0, r_.stringPrefix.size(), r_.stringPrefix) == 0) {
    r_.stringPrefix = std::move(p);
  }
  return *this;
}

RefinementBuilder& RefinementBuilder::NumberRangeLowerBound(const Number& min, bool inclusive) {
  if (!applies_ || !v_.Type().IsNumber()) return *this;
  // Minus infinity as a lower bound rules nothing out, so it is not stored.
  if (min.IsInf() && min.IsNegative()) return *this;
  if (!r_.lower) {
    r_.lower = {min, inclusive};
  } else {
    int c = min.Compare(r_.lower->first);
    // At the same number, exclusive is the tighter bound: "at least 1" followed by "more than 1"
    // gives "more than 1", and a later "at least 0" changes nothing.
    if (c > 0 || (c == 0 && !inclusive)) r_.lower = {min, inclusive};
  }
  return *this;
}

RefinementBuilder& RefinementBuilder::NumberRangeUpperBound(const Number& max, bool inclusive) {
  if (!applies_ || !v_.Type().IsNumber()) return *this;
  if (max.IsInf() && !max.IsNegative()) return *this;
  if (!r_.upper) {
    r_.upper = {max, inclusive};
  } else {
    int c = max.Compare(r_.upper->first);
    // The mirror image of the lower bound: a smaller maximum wins, and on a tie the exclusive one.
    if (c < 0 || (c == 0 && !inclusive)) r_.upper = {max, inclusive};
  }
  return *this;
}

RefinementBuilder& RefinementBuilder::NumberRangeInclusive(const Number& min, const Number& max) {
  NumberRangeLowerBound(min, true);
  return NumberRangeUpperBound(max, true);
}

RefinementBuilder& RefinementBuilder::CollectionLengthLowerBound(int64_t min) {
  if (!applies_ || !isCollection(v_.Type())) return *this;
  if (min > r_.lengthLower) r_.lengthLower = min;
  return *this;
}

RefinementBuilder& RefinementBuilder::CollectionLengthUpperBound(int64_t max) {
  // A length cannot be negative, so such a limit is ignored.
  if (!applies_ || !isCollection(v_.Type()) || max < 0) return *this;
  if (!r_.lengthUpper || max < *r_.lengthUpper) r_.lengthUpper = max;
  return *this;
}

RefinementBuilder& RefinementBuilder::CollectionLength(int64_t n) {
  CollectionLengthLowerBound(n);
  return CollectionLengthUpperBound(n);
}

Value RefinementBuilder::NewValue() const {
  if (!applies_) return v_;
  const Type& t = v_.Type();
  // A number pinned to one value, or a collection pinned to no elements, is known.
  if (r_.notNull && t.IsNumber() && r_.lower && r_.upper && r_.lower->second && r_.upper->second &&
      r_.lower->first == r_.upper->first) {
    // Bounds of at least 3 and at most 3 leave only 3. Both must be inclusive and null ruled out,
    // or another outcome would remain.
    return NumberVal(r_.lower->first).WithMarks(v_.Marks());
  }
  // A limit of zero elements alone is not enough, since the value could still be null. A dynamic
  // element type is excluded because the type of the empty collection would not be settled.
  if (r_.notNull && isCollection(t) && r_.lengthUpper && *r_.lengthUpper == 0 && !t.ElementType().IsDynamic()) {
    if (t.IsListType()) return ListValEmpty(t.ElementType()).WithMarks(v_.Marks());
    if (t.IsSetType()) return SetValEmpty(t.ElementType()).WithMarks(v_.Marks());
    return MapValEmpty(t.ElementType()).WithMarks(v_.Marks());
  }
  // The refinements are copied into a shared const object, so further calls on this builder do not
  // alter a value already made.
  return ValueAccess::make(NewRep(t, detail::State::kUnknown, std::make_shared<const Refinements>(r_)), v_.Marks());
}

ValueRange::ValueRange(const Value& v) {
  type_ = v.Type();
  if (v.IsEmpty()) return;
  if (!v.IsKnown()) {
    const Refinements& r = v.GetRefinements();
    couldBeNull_ = !r.notNull;
    prefix_ = r.stringPrefix;
    lower_ = r.lower;
    upper_ = r.upper;
    lenLower_ = r.lengthLower;
    if (r.lengthUpper) lenUpper_ = *r.lengthUpper;
    return;
  }
  // A null gives no bounds, prefix or length, and could-be-null is not cleared.
  if (v.IsNull()) return;
  couldBeNull_ = false;
  if (type_.IsString()) {
    prefix_ = v.AsString();
  } else if (type_.IsNumber()) {
    lower_ = {v.AsNumber(), true};
    upper_ = {v.AsNumber(), true};
  } else if (isCollection(type_)) {
    lenLower_ = lenUpper_ = v.LengthInt();
    // Unknown elements of a set may turn out equal and merge, so a set of three with unknowns
    // inside can end with anything from 1 to 3 elements.
    if (type_.IsSetType() && !v.IsWhollyKnown()) lenLower_ = lenUpper_ > 0 ? 1 : 0;
  }
}

std::pair<Number, bool> ValueRange::NumberLowerBound() const {
  // A missing bound reads as an exclusive infinity, so callers can compare bounds without a
  // special case.
  if (lower_) return *lower_;
  return {Number::Infinity(true), false};
}

std::pair<Number, bool> ValueRange::NumberUpperBound() const {
  if (upper_) return *upper_;
  return {Number::Infinity(false), false};
}

// Describes a result that will be either a or b, for when the choice is still open: only what
// holds for both is kept. The marks of a and b are not carried over.
Value UnknownForEither(const Value& a, const Value& b, const Type& resultType) {
  if (a.IsNull() && b.IsNull()) return NullVal(resultType);
  ValueRange ra(a), rb(b);
  RefinementBuilder r = UnknownVal(resultType).Refine();
  if (ra.DefinitelyNotNull() && rb.DefinitelyNotNull()) r.NotNull();
  const Type& ta = a.Type();
  const Type& tb = b.Type();
  if (ta.IsNumber() && tb.IsNumber()) {
    auto [alo, aloInc] = ra.NumberLowerBound();
    auto [blo, bloInc] = rb.NumberLowerBound();
    int c = alo.Compare(blo);
    // Takes the smaller lower bound with its own flag. On a tie it is inclusive if either side is,
    // as that side can reach the number. A side without a bound gives minus infinity, which the
    // builder drops.
    r.NumberRangeLowerBound(c <= 0 ? alo : blo, c < 0 ? aloInc : (c > 0 ? bloInc : (aloInc || bloInc)));
    auto [ahi, ahiInc] = ra.NumberUpperBound();
    auto [bhi, bhiInc] = rb.NumberUpperBound();
    int d = ahi.Compare(bhi);
    r.NumberRangeUpperBound(d >= 0 ? ahi : bhi, d > 0 ? ahiInc : (d < 0 ? bhiInc : (ahiInc || bhiInc)));
  } else if (ta.IsCollectionType() && ta.Equals(tb) && !a.IsNull() && !b.IsNull()) {
    r.CollectionLengthLowerBound(std::min(ra.LengthLowerBound(), rb.LengthLowerBound()));
    int64_t hi = std::max(ra.LengthUpperBound(), rb.LengthUpperBound());
    // INT64_MAX means that at least one side has no upper limit, so none is set.
    if (hi != INT64_MAX) r.CollectionLengthUpperBound(hi);
  }
  // The result can be known despite the function's name: if both sides are the number 5, the
  // bounds meet and NewValue returns 5.
  return r.NewValue();
}

// maxBytes is a ceiling, and the result can be shorter. A two-byte character with maxBytes 1 gives
// an empty string, since half a character is not kept.
std::string TruncateStringPrefix(std::string_view s, size_t maxBytes) {
  size_t n = std::min(s.size(), maxBytes);
  // Back up to a UTF-8 character boundary.
  while (n > 0 && n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) n--;
  // Only a real cut needs stableCut; text that fits is returned whole.
  if (n == s.size()) return std::string(s);
  return std::string(s.substr(0, stableCut(s, n)));
}

}  // namespace value
