// Evaluation of operators, conditionals, indexing, constructors, `for`
// expressions and splats.
#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "qcf/qcfsyntax/eval_internal.h"
#include "qcf/qcfsyntax/node.h"
#include "common/textfmt.h"
#include "value/convert.h"
#include "value/refinement.h"

namespace qcfsyntax {
namespace {

using detail::evalError;
using common::Sprintf;

// Converts an operand to the parameter type of its operator function.
value::Value convertOperand(const value::Value& v, const value::Type& want, bool* failed, std::string* err) {
  // A value that already conforms goes back untouched. Conversion is for operands such as the
  // string "1" in "1" + 2.
  if (v.Type().Conforms(want)) return v;
  auto conv = value::Convert(v, want);
  if (!conv.ok()) {
    *failed = true;
    *err = conv.error().Error();
    // An unknown of the wanted type stands in for the bad operand, so the caller can still convert
    // the other one and report both failures, as with "a" + "b".
    return value::UnknownVal(want);
  }
  return conv.value();
}

// Declared ahead because the function below falls back on it wherever it finds no more specific
// difference to name.
std::string typeMismatchDescription(const value::Type& t, const value::Type& f);

// Walks both types in step and describes the first difference it meets, calling itself on the
// differing parts so that the message leads down to the innermost mismatch.
std::string describeConditionalTypeMismatch(const value::Type& t, const value::Type& f) {
  if (t.IsObjectType() && f.IsObjectType()) {
    // The attributes of the true side are checked first. For {a = 1} against {b = 2} the message
    // therefore names "a" as absent from the false value and says nothing of "b".
    for (const auto& [name, at] : t.AttributeTypes()) {
      if (!f.HasAttribute(name)) {
        return Sprintf(msg::kMismatchTrueOnlyAttr, name);
      }
      if (!at.Equals(f.AttributeType(name))) {
        return Sprintf(msg::kMismatchAttrType, name,
                       describeConditionalTypeMismatch(at, f.AttributeType(name)));
      }
    }
    // Reached only when each attribute of t exists in f with an equal type, so a difference can
    // now only be an extra name in f.
    for (const auto& attr : f.AttributeTypes()) {
      if (!t.HasAttribute(attr.first)) {
        return Sprintf(msg::kMismatchFalseOnlyAttr, attr.first);
      }
    }
    return typeMismatchDescription(t, f);
  }
  if (t.IsTupleType() && f.IsTupleType()) {
    const auto& te = t.TupleElementTypes();
    const auto& fe = f.TupleElementTypes();
    // Lengths are compared before elements because the loop below uses one index for both vectors.
    if (te.size() != fe.size()) {
      return Sprintf(msg::kMismatchTupleLength, te.size(), fe.size());
    }
    for (size_t i = 0; i < te.size(); ++i) {
      if (!te[i].Equals(fe[i])) {
        return Sprintf(msg::kMismatchTupleElement, i, describeConditionalTypeMismatch(te[i], fe[i]));
      }
    }
    return typeMismatchDescription(t, f);
  }
  const bool sameCollection = (t.IsListType() && f.IsListType()) || (t.IsSetType() && f.IsSetType()) ||
                              (t.IsMapType() && f.IsMapType());
  if (sameCollection) {
    const auto& te = t.ElementType();
    const auto& fe = f.ElementType();
    // Descending pays off only when both element types are objects or both are tuples. A list of
    // numbers against a list of bools is described by the friendly names of the whole types
    // instead.
    if ((te.IsObjectType() && fe.IsObjectType()) || (te.IsTupleType() && fe.IsTupleType())) {
      const char* kind = t.IsListType() ? "list" : t.IsSetType() ? "set" : "map";
      return Sprintf(msg::kMismatchElementTypes, kind, describeConditionalTypeMismatch(te, fe));
    }
  }
  return typeMismatchDescription(t, f);
}

std::string typeMismatchDescription(const value::Type& t, const value::Type& f) {
  const std::string tn = t.FriendlyName();
  const std::string fn = f.FriendlyName();
  // Different types can share a friendly name. Printing that name twice would explain nothing, so
  // a general message is used.
  if (tn == fn) {
    return std::string(msg::kMismatchDeep);
  }
  return Sprintf(msg::kMismatchTypes, tn, fn);
}

// Builds a list from evaluated elements whose types may differ slightly
// (unknowns of the dynamic pseudo-type, or elements of convertible types).
value::Value listOf(std::vector<value::Value> elems, const value::Type& emptyElem) {
  // With no elements there is nothing to infer a type from, so the caller supplies it.
  if (elems.empty()) return value::ListValEmpty(emptyElem);
  // Tried first because elements of one type need no unification. The slower route below runs only
  // when this fails.
  auto direct = value::TryListVal(elems);
  if (direct.ok()) return *direct;
  std::vector<value::Type> types;
  types.reserve(elems.size());
  for (const auto& e : elems) types.push_back(e.Type());
  auto unified = value::UnifyUnsafe(types);
  if (unified.ok()) {
    std::vector<value::Value> conv;
    conv.reserve(elems.size());
    bool good = true;
    for (size_t i = 0; i < elems.size() && good; ++i) {
      // A missing conversion means the element is used as it is.
      if (!unified.conversions[i]) {
        conv.push_back(elems[i]);
        continue;
      }
      auto c = unified.conversions[i](elems[i]);
      // One failed conversion gives up on the list. The elements in elems are still unconverted at
      // that point, so the tuple below gets the original values.
      if (!c.ok()) {
        good = false;
        break;
      }
      conv.push_back(*c);
    }
    if (good) {
      auto l = value::TryListVal(conv);
      if (l.ok()) return *l;
    }
  }
  // Elements that share no type cannot form a list; a tuple keeps them all.
  return value::TupleVal(std::move(elems));
}

// A known, non-null, unmarked operand of the given primitive kind. For such
// operands the operator functions' generic steps (conversion, null, unknown
// and mark rules, refinement of unknown results) leave the value operation's
// result as it is, so operators compute it directly: the common condition
// then costs no function call.
bool plain(const value::Value& v, value::TypeKind kind) {
  return v.IsKnown() && !v.IsNull() && !v.IsMarked() && v.Type().Kind() == kind;
}

// Accepts each primitive kind, because equality may compare operands of two different kinds.
bool plainPrimitive(const value::Value& v) {
  return v.IsKnown() && !v.IsNull() && !v.IsMarked() && v.Type().IsPrimitive();
}

// A failed operation becomes the empty value, which sends BinaryOpExpr::Value on to the generic
// call, where the diagnostic is built.
value::Value arithmetic(const common::Result<value::Value>& r) { return r.ok() ? r.value() : value::Value(); }

// Equality of two plain operands: same type and same content (strings are
// NFC already, numbers compare exactly).
bool plainEqual(const value::Value& a, const value::Value& b) {
  const value::TypeKind kind = a.Type().Kind();
  // Operands of different kinds are unequal without any conversion, so the number 1 and the string
  // "1" do not match.
  if (kind != b.Type().Kind()) return false;
  switch (kind) {
    case value::TypeKind::kBool: return a.True() == b.True();
    case value::TypeKind::kNumber: return a.AsNumber() == b.AsNumber();
    // Strings end up here. The default relies on the caller having checked both operands with
    // plainPrimitive, since a non-primitive value would not be valid for AsString.
    default: return a.AsString() == b.AsString();
  }
}

// The operator's result for plain operands; the empty value when the generic
// call must decide (other operands, or a failing operation whose diagnostic
// the generic path builds).
value::Value directBinary(OpKind kind, const value::Value& a, const value::Value& b) {
  using K = value::TypeKind;
  switch (kind) {
    case OpKind::kLogicalOr:
    case OpKind::kLogicalAnd:
      // Both operands must be plain, even where one alone decides the outcome. For false &&
      // unkbool the empty value is returned and the generic call gives the answer.
      if (!plain(a, K::kBool) || !plain(b, K::kBool)) return {};
      return value::BoolVal(kind == OpKind::kLogicalOr ? a.True() || b.True() : a.True() && b.True());
    case OpKind::kEqual:
    case OpKind::kNotEqual:
      // Comparisons with null, such as nul == null, also leave here, as null is not plain.
      if (!plainPrimitive(a) || !plainPrimitive(b)) return {};
      // The second comparison flips the answer for kNotEqual. For 1 != 2, plainEqual is false and
      // kind == kEqual is false, so the result is true.
      return value::BoolVal(plainEqual(a, b) == (kind == OpKind::kEqual));
    default:
      break;
  }
  // The operators that remain all work on two numbers. "1" + 2 stops here, because its string must
  // first be converted by the generic path.
  if (!plain(a, K::kNumber) || !plain(b, K::kNumber)) return {};
  switch (kind) {
    case OpKind::kGreaterThan: return value::BoolVal(a.AsNumber().Compare(b.AsNumber()) > 0);
    case OpKind::kGreaterThanOrEqual: return value::BoolVal(a.AsNumber().Compare(b.AsNumber()) >= 0);
    case OpKind::kLessThan: return value::BoolVal(a.AsNumber().Compare(b.AsNumber()) < 0);
    case OpKind::kLessThanOrEqual: return value::BoolVal(a.AsNumber().Compare(b.AsNumber()) <= 0);
    case OpKind::kAdd: return arithmetic(a.Add(b));
    case OpKind::kSubtract: return arithmetic(a.Subtract(b));
    case OpKind::kMultiply: return arithmetic(a.Multiply(b));
    case OpKind::kDivide: return arithmetic(a.Divide(b));
    case OpKind::kModulo: return arithmetic(a.Modulo(b));
    default: return {};
  }
}

// Follows the contract of directBinary: an empty value tells the caller to take the generic path.
value::Value directUnary(OpKind kind, const value::Value& v) {
  if (kind == OpKind::kLogicalNot) return plain(v, value::TypeKind::kBool) ? value::BoolVal(!v.True()) : value::Value();
  if (kind == OpKind::kNegate) return plain(v, value::TypeKind::kNumber) ? v.Negate() : value::Value();
  return {};
}

}  // namespace

// Evaluates both operands, without short-circuiting, so an error on the right is reported even
// when the left side would decide the result. It then tries directBinary, and converts the
// operands and calls the operator's function only if that gives no answer.
ValueResult BinaryOpExpr::Value(const qcf::EvalContext* ctx) const {
  const auto& params = Op->Impl->Params();
  auto [lhsVal, diags] = LHS->Value(ctx);
  auto [rhsVal, rhsDiags] = RHS->Value(ctx);
  diags.Extend(rhsDiags);
  // After an error the shortcut is skipped, yet the code goes on to the conversions, so unsuitable
  // operands are reported along with the errors already found.
  if (!diags.HasErrors()) {
    if (value::Value direct = directBinary(Op->Kind, lhsVal, rhsVal); !direct.IsEmpty()) {
      return {std::move(direct), std::move(diags)};
    }
  }

  bool lhsFailed = false, rhsFailed = false;
  std::string lhsErr, rhsErr;
  // Neither conversion failure returns at once. Both sides are converted first, so one evaluation
  // can report a bad left and a bad right operand.
  value::Value lhs = convertOperand(lhsVal, params[0].type, &lhsFailed, &lhsErr);
  if (lhsFailed) {
    diags.Append(evalError(*LHS, ctx, msg::kInvalidOperandLeft.summary, Sprintf(msg::kInvalidOperandLeft.detail, lhsErr),
                           LHS->Range(), SrcRange));
  }
  value::Value rhs = convertOperand(rhsVal, params[1].type, &rhsFailed, &rhsErr);
  if (rhsFailed) {
    diags.Append(evalError(*RHS, ctx, msg::kInvalidOperandRight.summary, Sprintf(msg::kInvalidOperandRight.detail, rhsErr),
                           RHS->Range(), SrcRange));
  }
  if (diags.HasErrors()) return {value::UnknownVal(Op->Type), std::move(diags)};

  auto result = Op->Impl->Call({lhs, rhs});
  if (!result.ok()) {
    diags.Append(evalError(*this, ctx, msg::kOperationFailed.summary,
                           Sprintf(msg::kOperationFailed.detail, result.error().Error()), SrcRange));
    return {value::UnknownVal(Op->Type), std::move(diags)};
  }
  return {std::move(result).value(), std::move(diags)};
}

// Works like BinaryOpExpr::Value with a single operand: direct computation first, then conversion
// and the function call.
ValueResult UnaryOpExpr::Value(const qcf::EvalContext* ctx) const {
  const auto& params = Op->Impl->Params();
  auto [raw, diags] = Val->Value(ctx);
  if (!diags.HasErrors()) {
    if (value::Value direct = directUnary(Op->Kind, raw); !direct.IsEmpty()) return {std::move(direct), std::move(diags)};
  }
  bool failed = false;
  std::string err;
  value::Value v = convertOperand(raw, params[0].type, &failed, &err);
  if (failed) {
    diags.Append(evalError(*Val, ctx, msg::kInvalidOperandUnary.summary, Sprintf(msg::kInvalidOperandUnary.detail, err),
                           Val->Range(), SrcRange));
  }
  if (diags.HasErrors()) return {value::UnknownVal(Op->Type), std::move(diags)};
  auto result = Op->Impl->Call({v});
  if (!result.ok()) {
    diags.Append(evalError(*this, ctx, msg::kOperationFailed.summary,
                           Sprintf(msg::kOperationFailed.detail, result.error().Error()), SrcRange));
    return {value::UnknownVal(Op->Type), std::move(diags)};
  }
  return {std::move(result).value(), std::move(diags)};
}

// Evaluates both branches before the condition, because the result type depends on both of them.
// Their diagnostics are held apart until it is clear which branch counts.
ValueResult ConditionalExpr::Value(const qcf::EvalContext* ctx) const {
  auto [trueResult, trueDiags] = TrueResult->Value(ctx);
  auto [falseResult, falseDiags] = FalseResult->Value(ctx);
  qcf::Diagnostics diags;

  value::Type resultType = value::Type::DynamicPseudoType();
  value::Conversion convs[2];
  const value::Type& tt = trueResult.Type();
  const value::Type& ft = falseResult.Type();
  // An untyped null takes the type of the other branch, so t ? null : 2 gives a null number. When
  // both branches are untyped nulls this case wins and the result type stays dynamic.
  if (trueResult.IsNull() && tt.IsDynamic()) {
    resultType = ft;
    convs[0] = value::GetConversionUnsafe(value::Type::DynamicPseudoType(), resultType);
  } else if (falseResult.IsNull() && ft.IsDynamic()) {
    resultType = tt;
    convs[1] = value::GetConversionUnsafe(value::Type::DynamicPseudoType(), resultType);
  } else if (tt.IsDynamic() || ft.IsDynamic()) {
    // A branch of dynamic type that is not null has a type still to be learned. Nothing can be
    // unified with it, so both conversions stay empty and the chosen value passes through
    // unchanged.
    resultType = value::Type::DynamicPseudoType();
  } else {
    // Both branches move to a common type whichever one is chosen. In t ? 1 : "2" that type is
    // string, so the result is "1" and not the number 1.
    auto unified = value::UnifyUnsafe({tt, ft});
    if (!unified.ok()) {
      // No branch has been chosen at this point, and the condition is not evaluated on this path,
      // so the diagnostics of both branches are reported.
      diags.Extend(trueDiags);
      diags.Extend(falseDiags);
      diags.Append(evalError(
          *this, ctx, msg::kInconsistentCondTypes.summary,
          Sprintf(msg::kInconsistentCondTypes.detail, describeConditionalTypeMismatch(tt, ft)),
          qcf::RangeBetween(TrueResult->Range(), FalseResult->Range()), SrcRange));
      return {value::DynamicVal(), std::move(diags)};
    }
    resultType = unified.type;
    convs[0] = unified.conversions[0];
    convs[1] = unified.conversions[1];
  }

  auto [condResult, condDiags] = Condition->Value(ctx);
  diags.Extend(condDiags);
  // A null condition selects no branch. The result type is already settled, so nul ? 1 : 2 still
  // yields an unknown number.
  if (condResult.IsNull()) {
    diags.Append(evalError(*Condition, ctx, msg::kNullCondition, Condition->Range(), SrcRange));
    return {value::UnknownVal(resultType), std::move(diags)};
  }
  // Marks of both branches count, not just those of the chosen one, so t ? "a" : sens is marked
  // sensitive although its value is "a".
  value::MarkSet marks = condResult.Marks().Union(trueResult.Marks()).Union(falseResult.Marks());

  // With the choice open, the result carries what holds for both branches: unkbool ? 1 : 5 is an
  // unknown number between 1 and 5 that is not null. The values go in unmarked, and the joined
  // marks are put back afterwards.
  if (!condResult.IsKnown()) {
    value::Value v = value::UnknownForEither(trueResult.Unmarked(), falseResult.Unmarked(), resultType);
    return {v.WithMarks(marks), std::move(diags)};
  }
  auto condBool = value::Convert(condResult, value::Type::Bool());
  if (!condBool.ok()) {
    diags.Append(evalError(*Condition, ctx, msg::kIncorrectCondType, Condition->Range(), SrcRange));
    return {value::UnknownVal(resultType).WithMarks(marks), std::move(diags)};
  }

  const bool which = condBool->True();
  const value::Value& chosen = which ? trueResult : falseResult;
  const auto& chosenNode = which ? TrueResult : FalseResult;
  // The branch not taken keeps its diagnostics to itself, so t ? 1 : missing evaluates to 1
  // without an error.
  diags.Extend(which ? trueDiags : falseDiags);
  value::Value out = chosen;
  // Slot 0 belongs to the true branch and slot 1 to the false one. An empty slot means that the
  // branch needs no conversion.
  if (convs[which ? 0 : 1]) {
    auto conv = convs[which ? 0 : 1](chosen);
    if (!conv.ok()) {
      const msg::Text& text = which ? msg::kCondTrueWrongType : msg::kCondFalseWrongType;
      diags.Append(evalError(*chosenNode, ctx, text.summary, Sprintf(text.detail, conv.error().Error()),
                             chosenNode->Range(), SrcRange));
      out = value::UnknownVal(resultType);
    } else {
      out = *conv;
    }
  }
  return {out.WithMarks(marks), std::move(diags)};
}

// The lookup itself is left to qcf::Index, which is given only values and a range. Its diagnostics
// therefore get this node and the context attached before they join the others.
ValueResult IndexExpr::Value(const qcf::EvalContext* ctx) const {
  auto [coll, diags] = Collection->Value(ctx);
  auto [key, keyDiags] = Key->Value(ctx);
  diags.Extend(keyDiags);
  auto [result, idxDiags] = qcf::Index(coll, key, BracketRange);
  diags.Extend(detail::withExpression(idxDiags, *this, ctx));
  return {std::move(result), std::move(diags)};
}

// An element that fails still takes its place with whatever value its evaluation returned, so the
// tuple's length and positions match the source.
ValueResult TupleConsExpr::Value(const qcf::EvalContext* ctx) const {
  std::vector<value::Value> vals;
  vals.reserve(Exprs.size());
  qcf::Diagnostics diags;
  for (const auto& e : Exprs) {
    auto [v, d] = e->Value(ctx);
    diags.Extend(d);
    vals.push_back(std::move(v));
  }
  return {value::TupleVal(std::move(vals)), std::move(diags)};
}

// One unusable key makes the whole object unknown, because its set of attribute names can no
// longer be told. The loop still visits the remaining items to collect their diagnostics.
ValueResult ObjectConsExpr::Value(const qcf::EvalContext* ctx) const {
  std::map<std::string, value::Value> attrs;
  qcf::Diagnostics diags;
  bool known = true;
  value::MarkSet marks;
  for (const auto& item : Items) {
    auto [key, keyDiags] = item.KeyExpr->Value(ctx);
    diags.Extend(keyDiags);
    // Evaluated before the key is checked, so errors in the value are reported even if the key
    // turns out to be unusable.
    auto [val, valDiags] = item.ValueExpr->Value(ctx);
    diags.Extend(valDiags);
    if (keyDiags.HasErrors()) {
      known = false;
      continue;
    }
    if (key.IsNull()) {
      diags.Append(evalError(*item.KeyExpr, ctx, msg::kNullKey, item.KeyExpr->Range()));
      known = false;
      continue;
    }
    // Attribute names are plain strings and cannot carry marks, so a key's marks move to the
    // finished object.
    auto [unmarked, keyMarks] = key.Unmark();
    marks = marks.Union(keyMarks);
    auto str = value::Convert(unmarked, value::Type::String());
    if (!str.ok()) {
      diags.Append(evalError(*item.KeyExpr, ctx, msg::kIncorrectKeyType.summary,
                             Sprintf(msg::kIncorrectKeyType.detail, str.error().Error()), item.KeyExpr->Range()));
      known = false;
      continue;
    }
    // An unknown key is not an error; it only leaves the attribute names, and so the object,
    // undecided.
    if (!str->IsKnown()) {
      known = false;
      continue;
    }
    // A repeated key overwrites the earlier value: { a = 1, a = 2 } gives a = 2. ForExpr treats
    // repeated keys as an error instead.
    attrs[str->AsString()] = std::move(val);
  }
  if (!known) return {value::DynamicVal(), std::move(diags)};
  return {value::ObjectVal(std::move(attrs)).WithMarks(marks), std::move(diags)};
}

// Lets a bare name stand for itself as a key: with env set to "prod", { env = 1 } defines the
// attribute env, while { (env) = 1 } defines prod.
ValueResult ObjectConsKeyExpr::Value(const qcf::EvalContext* ctx) const {
  if (!ForceNonLiteral) {
    if (auto cap = dynamic_cast<const qcf::AsTraversalCapability*>(Wrapped.get())) {
      if (auto trav = cap->AsTraversal(); trav && !trav->IsRelative()) {
        // The name is returned without any variable lookup, so it need not exist in the context.
        if (trav->size() == 1) return {value::StringVal(trav->RootName()), qcf::Diagnostics()};
        // A longer traversal such as a.b could be meant as text or as a reference, so it is
        // rejected. ObjectConsExpr sees the error and drops the item.
        qcf::Diagnostics diags;
        diags.Append(evalError(*this, ctx, msg::kAmbiguousKey, Range()));
        return {value::DynamicVal(), std::move(diags)};
      }
    }
  }
  return Wrapped->Value(ctx);
}

// Checks the collection, tries the condition once on unknown items, then runs the loop and
// assembles a tuple or an object. Marks from the collection, the conditions and the keys are
// gathered in one set and put on the whole result.
ValueResult ForExpr::Value(const qcf::EvalContext* ctx) const {
  auto [collVal, diags] = CollExpr->Value(ctx);
  if (diags.HasErrors()) return {value::DynamicVal(), std::move(diags)};
  if (collVal.IsNull()) {
    diags.Append(evalError(*CollExpr, ctx, msg::kIterateNull, CollExpr->Range(), SrcRange));
    return {value::DynamicVal(), std::move(diags)};
  }
  // A collection of dynamic type may yet turn out to be iterable, so the result is unknown and no
  // error is raised. Null had to be ruled out first, since an untyped null is dynamic too.
  if (collVal.Type().IsDynamic()) return {value::DynamicVal(), std::move(diags)};
  auto [coll, marks] = collVal.Unmark();
  const value::Type& ct = coll.Type();
  if (!(ct.IsListType() || ct.IsSetType() || ct.IsTupleType() || ct.IsMapType() || ct.IsObjectType())) {
    diags.Append(evalError(*CollExpr, ctx, msg::kIterateNonIterable.summary,
                           Sprintf(msg::kIterateNonIterable.detail, ct.FriendlyName()), CollExpr->Range(), SrcRange));
    return {value::DynamicVal(), std::move(diags)};
  }

  // Every iteration counts against the evaluation's budget, or against one
  // this loop starts when there is none, as nesting multiplies the work.
  std::shared_ptr<qcf::EvalBudget> budget = ctx != nullptr ? ctx->Budget : nullptr;
  if (budget == nullptr) budget = std::make_shared<qcf::EvalBudget>();
  auto makeChild = [&]() {
    std::shared_ptr<qcf::EvalContext> child = ctx != nullptr ? ctx->NewChild() : std::make_shared<qcf::EvalContext>();
    // The variable table has to exist before the loop variables are written through it. Each child
    // has its own, so one iteration's values do not reach the next.
    child->Variables.emplace();
    // The budget is shared and not copied, so loops nested in the body draw on the same allowance.
    child->Budget = budget;
    return child;
  };

  // This trial finds conditions that are wrong for whatever item comes, such as if null or if
  // "maybe". They are reported once instead of per item, and also for empty or unknown
  // collections.
  if (CondExpr) {
    auto trial = makeChild();
    if (!KeyVar.empty()) (*trial->Variables)[KeyVar] = value::DynamicVal();
    (*trial->Variables)[ValVar] = value::DynamicVal();
    auto [cond, condDiags] = CondExpr->Value(trial.get());
    diags.Extend(condDiags);
    if (cond.IsNull()) {
      diags.Append(evalError(*CondExpr, ctx, msg::kForConditionNull, CondExpr->Range(), SrcRange));
      return {value::DynamicVal(), std::move(diags)};
    }
    auto b = value::Convert(cond, value::Type::Bool());
    if (!b.ok()) {
      diags.Append(evalError(*CondExpr, ctx, msg::kForConditionInvalid.summary,
                             Sprintf(msg::kForConditionInvalid.detail, b.error().Error()), CondExpr->Range(),
                             SrcRange));
      return {value::DynamicVal(), std::move(diags)};
    }
    // Checked after null and conversion because a condition that failed to evaluate can still have
    // returned an unknown value that passes both.
    if (condDiags.HasErrors()) return {value::DynamicVal(), std::move(diags)};
    marks = marks.Union(cond.Marks());
  }

  // Placed after the trial so that the condition is checked even when there are no items to loop
  // over yet.
  if (!coll.IsKnown()) return {value::DynamicVal().WithMarks(marks), std::move(diags)};

  const bool isObject = KeyExpr != nullptr;
  // Turns false once some item's part in the result cannot be settled. The loop goes on to find
  // further errors, but the guards on this flag hold back later complaints about null or
  // unconvertible conditions and keys: [for x in [null, null]: x if x] gives one diagnostic, not
  // two.
  bool known = true;
  std::vector<value::Value> tupleVals;
  std::map<std::string, value::Value> objVals;
  std::map<std::string, std::vector<value::Value>> groupVals;
  for (auto it = coll.ElementIterator(); it.Next();) {
    auto [k, v] = it.Element();
    auto child = makeChild();
    // Charged before the item is evaluated, so an exhausted budget stops the loop without doing
    // that item's work. The partial result is then discarded as unknown.
    if (!detail::chargeWork(*this, child.get(), 1, 0, diags)) {
      known = false;
      break;
    }
    // KeyVar is empty when the loop names a single variable.
    if (!KeyVar.empty()) (*child->Variables)[KeyVar] = k;
    (*child->Variables)[ValVar] = v;

    if (CondExpr) {
      auto [include, condDiags] = CondExpr->Value(child.get());
      diags.Extend(condDiags);
      if (include.IsNull()) {
        if (known) {
          diags.Append(evalError(*CondExpr, child.get(), msg::kForConditionItemNull, CondExpr->Range(), SrcRange));
        }
        known = false;
        continue;
      }
      auto b = value::Convert(include, value::Type::Bool());
      if (!b.ok()) {
        if (known) {
          diags.Append(evalError(*CondExpr, child.get(), msg::kForConditionInvalid.summary,
                                 Sprintf(msg::kForConditionInvalid.detail, b.error().Error()),
                                 CondExpr->Range(), SrcRange));
        }
        known = false;
        continue;
      }
      // It cannot be told whether this item belongs to the result, so the length is open and the
      // whole result becomes unknown, without an error.
      if (!b->IsKnown()) {
        known = false;
        continue;
      }
      // Joined before the test below, so items that are left out count as well: their absence from
      // the result also depends on the marked condition.
      marks = marks.Union(b->Marks());
      if (!b->True()) continue;
    }

    if (isObject) {
      auto [keyRaw, keyDiags] = KeyExpr->Value(child.get());
      diags.Extend(keyDiags);
      if (keyRaw.IsNull()) {
        if (known) {
          diags.Append(evalError(*KeyExpr, child.get(), msg::kForKeyNull, KeyExpr->Range(), SrcRange));
        }
        known = false;
        continue;
      }
      // An unknown key leaves the attribute names open, which again makes the whole object unknown
      // without an error.
      if (!keyRaw.IsKnown()) {
        known = false;
        continue;
      }
      auto key = value::Convert(keyRaw, value::Type::String());
      if (!key.ok()) {
        if (known) {
          diags.Append(evalError(*KeyExpr, child.get(), msg::kForKeyInvalid.summary,
                                 Sprintf(msg::kForKeyInvalid.detail, key.error().Error()),
                                 KeyExpr->Range(), SrcRange));
        }
        known = false;
        continue;
      }
      auto [keyVal, keyMarks] = key->Unmark();
      marks = marks.Union(keyMarks);
      auto [val, valDiags] = ValExpr->Value(child.get());
      diags.Extend(valDiags);
      const std::string& ks = keyVal.AsString();
      // Grouping gathers equal keys instead of rejecting them: {for k, v in {a = 1, b = 1}: v =>
      // k...} gives the key "1" the values "a" and "b".
      if (Group) {
        groupVals[ks].push_back(std::move(val));
      } else if (objVals.count(ks) != 0) {
        // The first value stays and the flag is left alone, so the object is still returned next
        // to the error: ["a", "a"] used as keys gives a = 1.
        diags.Append(evalError(*KeyExpr, child.get(), msg::kForDuplicateKey.summary,
                               Sprintf(msg::kForDuplicateKey.detail, ks), KeyExpr->Range(), SrcRange));
      } else {
        objVals.emplace(ks, std::move(val));
      }
    } else {
      auto [val, valDiags] = ValExpr->Value(child.get());
      diags.Extend(valDiags);
      tupleVals.push_back(std::move(val));
    }
    // Limits the number of diagnostics a long loop can produce. The items not reached are missing
    // from the result, so it must be unknown.
    if (diags.HasErrors() && detail::tooManyErrors(*this, ctx, diags)) {
      known = false;
      break;
    }
  }

  if (!known) return {value::DynamicVal().WithMarks(marks), std::move(diags)};
  if (!isObject) return {value::TupleVal(std::move(tupleVals)).WithMarks(marks), std::move(diags)};
  if (Group) {
    // Groups turn into tuples, so the values under one key may differ in type.
    for (auto& [k, vs] : groupVals) objVals.emplace(k, value::TupleVal(std::move(vs)));
  }
  return {value::ObjectVal(std::move(objVals)).WithMarks(marks), std::move(diags)};
}

// Turns the source into a sequence, then evaluates Each once per item, passing the item through
// the shared node Item. A tuple source gives a tuple, and a list or set gives a list where the
// result types allow it.
ValueResult SplatExpr::Value(const qcf::EvalContext* ctx) const {
  auto [sourceVal, diags] = Source->Value(ctx);
  if (diags.HasErrors()) return {value::DynamicVal(), std::move(diags)};

  value::Value source = sourceVal;
  const value::Type* st = &source.Type();
  // Anything that is not a list, set or tuple, maps and objects included, counts as a single item
  // or, when null, as none.
  if (!(st->IsListType() || st->IsSetType() || st->IsTupleType())) {
    if (source.IsNull()) {
      source = value::EmptyTupleVal().WithMarks(sourceVal.Marks());
    } else {
      source = value::TupleVal({sourceVal});
    }
    // The source has just been replaced, so its type must be taken again.
    st = &source.Type();
  } else if (source.IsNull()) {
    // Null means no items only for single values. For a list or set it is reported as an error.
    diags.Append(evalError(*this, ctx, msg::kSplatNull, Source->Range(),
                           qcf::RangeBetween(Source->Range(), MarkerRange)));
    return {value::DynamicVal(), std::move(diags)};
  }
  const value::Type sourceType = *st;

  // The item value lives in the shared node, keyed by context; an absent
  // context gets a private one so that concurrent evaluations never collide.
  // Outside a budgeted evaluation the splat starts its own budget, in a
  // private child context.
  std::shared_ptr<qcf::EvalContext> ownCtx;
  const qcf::EvalContext* evalCtx = ctx;
  if (evalCtx == nullptr || evalCtx->Budget == nullptr) {
    ownCtx = evalCtx != nullptr ? evalCtx->NewChild() : std::make_shared<qcf::EvalContext>();
    ownCtx->Budget = std::make_shared<qcf::EvalBudget>();
    evalCtx = ownCtx.get();
  }

  // Learns the type Each would produce by evaluating it on an unknown of the element type. The
  // probe runs in a child context, so it does not disturb the item stored for evalCtx.
  auto typeOfEach = [&](const value::Type& elemType) {
    auto child = evalCtx->NewChild();
    Item->SetValue(child.get(), value::UnknownVal(elemType));
    auto [v, d] = Each->Value(child.get());
    Item->ClearValue(child.get());
    return v.Type();
  };
  auto resultType = [&]() -> value::Type {
    // Tuple elements can differ in type and need one probe each, while a list or set has one
    // element type and needs a single probe.
    if (sourceType.IsTupleType()) {
      std::vector<value::Type> ets;
      for (const auto& et : sourceType.TupleElementTypes()) ets.push_back(typeOfEach(et));
      return value::Type::Tuple(std::move(ets));
    }
    return value::Type::List(typeOfEach(sourceType.ElementType()));
  };

  if (!source.IsKnown()) {
    value::Type rt = resultType();
    value::Value out = value::UnknownVal(rt);
    if (!rt.IsDynamic()) {
      auto b = out.Refine().NotNull();
      if (rt.IsListType() && sourceType.IsCollectionType()) {
        // A splat gives one result per item, so the length bounds known for the source hold for
        // the result too. INT64_MAX stands for no upper bound and is not passed on.
        value::ValueRange r(source);
        b.CollectionLengthLowerBound(r.LengthLowerBound());
        if (r.LengthUpperBound() != INT64_MAX) b.CollectionLengthUpperBound(r.LengthUpperBound());
      }
      out = b.NewValue();
    }
    return {out.WithMarks(source.Marks()), std::move(diags)};
  }

  auto [unmarked, marks] = source.Unmark();
  std::vector<value::Value> vals;
  vals.reserve(static_cast<size_t>(unmarked.LengthInt()));
  bool hadErrors = false;
  bool spent = false;
  for (auto it = unmarked.ElementIterator(); it.Next();) {
    if (!detail::chargeWork(*this, evalCtx, 1, 0, diags)) {
      spent = true;
      break;
    }
    // Replaces the previous item under the same context, which is where Each looks it up.
    Item->SetValue(evalCtx, it.Element().second);
    auto [v, d] = Each->Value(evalCtx);
    diags.Extend(d);
    if (d.HasErrors()) hadErrors = true;
    vals.push_back(std::move(v));
    // Stopping early leaves vals short, which does no harm because a result with errors is
    // returned as unknown below.
    if (hadErrors && detail::tooManyErrors(*this, evalCtx, diags)) break;
  }
  // Both breaks lead here as well. Without this call the shared node would go on holding an item
  // for a context whose evaluation is over.
  Item->ClearValue(evalCtx);

  if (spent) return {value::DynamicVal(), std::move(diags)};
  // The values are unusable, but their type can still be probed, so enclosing expressions have a
  // type to work with.
  if (hadErrors) return {value::UnknownVal(resultType()).WithMarks(marks), std::move(diags)};
  if (sourceType.IsTupleType()) return {value::TupleVal(std::move(vals)).WithMarks(marks), std::move(diags)};
  // Without values the element type comes from a probe, so an empty list of objects with a string
  // id gives an empty list of strings.
  if (vals.empty()) {
    value::Type rt = resultType();
    return {value::ListValEmpty(rt.ElementType()).WithMarks(marks), std::move(diags)};
  }
  // vals is not empty here, so the dynamic type passed for the empty case is not used.
  return {listOf(std::move(vals), value::Type::DynamicPseudoType()).WithMarks(marks), std::move(diags)};
}

}  // namespace qcfsyntax
