// Set functions: setintersection, setproduct, setsubtract, setunion. Results
// are sets in the value system's order (setproduct of lists or tuples gives a list).
// Sets holding unknown values give unknown results: membership is not
// decidable yet.
#include <set>

#include "value/convert.h"
#include "stdlib/funcs.h"

namespace stdlib::detail {
namespace {

const Type& Dyn() { return Type::DynamicPseudoType(); }

// Orders set members by CompareForSet, so std::set treats two values as the same member when
// neither sorts before the other.
struct SetOrder {
  bool operator()(const Value& x, const Value& y) const { return CompareForSet(x, y) < 0; }
};

// Type callback shared by union, intersection and subtraction. The single type it settles on
// arrives in setOp as `rt`, and setOp converts each argument to it before comparing members.
FuncResult<Type> unifiedSetType(std::span<const Value> a) {
  std::vector<Type> types;
  for (const Value& v : a) types.push_back(v.Type());
  Unified u = Unify(types);
  if (!u.ok()) return FunctionError::General("given sets must all have compatible element types");
  return u.type;
}

enum class Op { kUnion, kIntersection, kSubtract };

// Runs in two steps: first bring every argument to the common type `rt`, then combine. Members are
// compared after conversion, so equal values that arrived with different element types can meet.
FuncResult<Value> setOp(std::span<const Value> a, const Type& rt, Op op) {
  std::vector<Value> sets;
  for (const Value& v : a) {
    auto c = Convert(v, rt);
    if (!c.ok()) return FunctionError::General(c.error().Error());
    // One unknown member anywhere, in any argument, makes the whole result unknown, for union too.
    // The refinement still tells callers that the result will not be null.
    if (!c->IsWhollyKnown()) return UnknownVal(rt).RefineNotNull();
    sets.push_back(*c);
  }
  const Type& et = rt.ElementType();
  std::vector<Value> out;
  switch (op) {
    case Op::kUnion:
      // A member held by two sets is appended twice here; this loop does no merging.
      for (const Value& s : sets) out.insert(out.end(), s.Elements().begin(), s.Elements().end());
      break;
    case Op::kIntersection:
    case Op::kSubtract: {
      // The first set drives the result and the others serve only for lookups. For the
      // intersection of {1,2,3}, {2,3} and {3,4}, member 2 misses the last set and is dropped,
      // while 3 is in both others and stays. With no other sets inAll remains true, so the
      // intersection of one set is that set.
      std::vector<std::set<Value, SetOrder>> others;
      for (size_t i = 1; i < sets.size(); i++) others.emplace_back(sets[i].Elements().begin(), sets[i].Elements().end());
      for (const Value& e : sets[0].Elements()) {
        bool inAll = true, inAny = false;
        for (const auto& o : others) {
          bool in = o.count(e) > 0;
          inAll = inAll && in;
          inAny = inAny || in;
        }
        if (op == Op::kIntersection ? inAll : !inAny) out.push_back(e);
      }
      break;
    }
  }
  // An empty vector has no member to take a type from, so the element type is passed explicitly.
  if (out.empty()) return SetValEmpty(et);
  return SetVal(std::move(out));
}

// Builds a tuple type with one slot per argument, in argument order. productImpl relies on that
// order when it looks up slot `i`.
FuncResult<Type> productType(std::span<const Value> a) {
  if (a.size() < 2) return FunctionError::General("at least two arguments are required");
  bool anyList = false;
  std::vector<Type> ets;
  for (size_t i = 0; i < a.size(); i++) {
    const Type& t = a[i].Type();
    // Without this argument's type neither its slot nor the choice between list and set can be
    // settled, so the whole result type stays open.
    if (t.IsDynamic()) return Dyn();
    if (t.IsTupleType()) {
      // A list literal: a list of whatever its elements have in common.
      anyList = true;
      if (t.TupleElementTypes().empty()) {
        // An empty tuple offers no element type to unify. The dynamic placeholder does no harm,
        // since an empty argument makes the product empty.
        ets.push_back(Dyn());
        continue;
      }
      Unified u = UnifyUnsafe(t.TupleElementTypes());
      if (!u.ok()) return FunctionError::Arg(static_cast<int>(i), "all elements must be of the same type");
      ets.push_back(std::move(u.type));
      continue;
    }
    if (!t.IsSetType() && !t.IsListType()) return FunctionError::Arg(static_cast<int>(i), "a set or a list is required");
    // One list or tuple among the arguments is enough to make the result a list.
    anyList = anyList || t.IsListType();
    ets.push_back(t.ElementType());
  }
  Type tuple = Type::Tuple(std::move(ets));
  return anyList ? Type::List(tuple) : Type::Set(tuple);
}

FuncResult<Value> productImpl(std::span<const Value> args, const Type& rt) {
  // A local copy, because tuple arguments are replaced below by their converted lists.
  std::vector<Value> a(args.begin(), args.end());
  size_t total = 1;
  for (size_t i = 0; i < a.size(); i++) {
    Value& v = a[i];
    if (!v.IsWhollyKnown()) return UnknownVal(rt).RefineNotNull();
    if (v.Type().IsTupleType()) {
      // Converting to the slot type chosen by productType keeps each row in line with the element
      // type of `rt`.
      auto c = Convert(v, Type::List(rt.ElementType().TupleElementTypes()[i]));
      if (!c.ok()) return FunctionError::Arg(static_cast<int>(i), c.error().Error());
      v = std::move(c).value();
    }
    size_t n = v.Elements().size();
    if (n == 0) {
      total = 0;
      break;
    }
    // Dividing tests total * n against the limit without computing a product that might overflow.
    // With a limit of 10, total 4 and n 3, 10 / 3 is 3, and 4 > 3 refuses the 12 rows.
    if (total > kMaxResultElements / n) {
      return TooManyElements();
    }
    total *= n;
  }
  const Type& et = rt.ElementType();
  if (total == 0) return rt.IsListType() ? ListValEmpty(et) : SetValEmpty(et);
  std::vector<Value> out;
  out.reserve(total);
  // One position per argument, together naming the next row. For sizes 2 and 3 the rows run (0,0),
  // (0,1), (0,2); then the second position wraps to 0 and carries into the first, giving (1,0).
  std::vector<size_t> idx(a.size(), 0);
  for (size_t k = 0; k < total; k++) {
    std::vector<Value> row;
    row.reserve(a.size());
    for (size_t i = 0; i < a.size(); i++) row.push_back(a[i].Elements()[idx[i]]);
    out.push_back(TupleVal(std::move(row)));
    // Odometer: the last argument varies fastest.
    for (size_t i = a.size(); i-- > 0;) {
      // No carry is needed while this position is still in range, so the positions to its left
      // keep their values.
      if (++idx[i] < a[i].Elements().size()) break;
      idx[i] = 0;
    }
  }
  return rt.IsListType() ? ListVal(std::move(out)) : SetVal(std::move(out));
}

}  // namespace

void AddSetFunctions(FunctionTable& t) {
  const Type anySet = Type::Set(Dyn());
  t["setunion"] = MakeVariadic(
      "Returns the union of all given sets.", {Param("first_set", anySet, kAllowDynamic)},
      Param("other_sets", anySet, kAllowDynamic), unifiedSetType,
      [](std::span<const Value> a, const Type& rt) { return setOp(a, rt, Op::kUnion); }, NotNull);
  t["setintersection"] = MakeVariadic(
      "Returns the intersection of all given sets.", {Param("first_set", anySet, kAllowDynamic)},
      Param("other_sets", anySet, kAllowDynamic), unifiedSetType,
      [](std::span<const Value> a, const Type& rt) { return setOp(a, rt, Op::kIntersection); }, NotNull);
  t["setsubtract"] = Make(
      "Returns the relative complement of the two given sets.",
      {Param("a", anySet, kAllowDynamic), Param("b", anySet, kAllowDynamic)}, unifiedSetType,
      [](std::span<const Value> a, const Type& rt) { return setOp(a, rt, Op::kSubtract); }, NotNull);
  // There is no fixed parameter here, so productType itself enforces the minimum of two arguments.
  t["setproduct"] = MakeVariadic("Calculates the cartesian product of two or more sets.", {},
                                 Param("sets", Dyn(), kAllowDynamic), productType, productImpl, NotNull);
}

}  // namespace stdlib::detail
