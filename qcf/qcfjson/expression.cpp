/*
 * Presents parsed JSON values as configuration expressions. NewExpression chooses a class by the
 * kind of the node, so the static capabilities an expression offers follow from its value. Value
 * and Variables are common to all of them and walk the node tree recursively, appending to one
 * list of diagnostics or traversals. String text is parsed as a template again on each such walk,
 * while a string holding a function call is parsed once, when the expression is made.
 */
#include "qcf/qcfjson/expression.h"

#include <map>
#include <optional>

#include "qcf/qcfjson/messages.h"
#include "qcf/qcfsyntax/parser.h"
#include "common/textfmt.h"
#include "value/convert.h"
#include "value/type.h"

namespace qcfjson {
namespace {

using qcf::Diagnostics;

// Where a string's text begins: one byte and one column after its opening
// quote. Escapes removed by decoding make later positions approximate.
qcf::Pos textStart(const stringVal& s) {
  qcf::Pos p = s.SrcRange.Start;
  p.Byte += 1;
  p.Column += 1;
  return p;
}

// A string node standing for an object property's name.
std::shared_ptr<const stringVal> nameNode(const objectAttr& attr) {
  // Lets a property name pass through the same code as a string value, with diagnostics pointing
  // at the name.
  auto n = std::make_shared<stringVal>();
  n->Value = attr.Name;
  n->SrcRange = attr.NameRange;
  return n;
}

// Only a template sequence makes a template differ from its plain text.
bool hasTemplateSequence(std::string_view text) {
  // A match only means that the template parser has to look at the text; the parser decides what
  // the sequence stands for.
  return text.find("${") != std::string_view::npos || text.find("%{") != std::string_view::npos;
}

// Without a context, or without a template sequence, the decoded text is the value as it stands. A
// template that fails to parse gives its diagnostics and the dynamic unknown, and is not
// evaluated.
value::Value evalString(const stringVal& s, const qcf::EvalContext* ctx, Diagnostics& diags) {
  if (ctx == nullptr || !hasTemplateSequence(s.Value)) return value::StringVal(s.Value);
  auto [tmpl, parseDiags] = qcfsyntax::ParseTemplate(s.Value, s.SrcRange.Filename, textStart(s));
  if (parseDiags.HasErrors() || tmpl == nullptr) {
    diags.Extend(parseDiags);
    return value::DynamicVal();
  }
  auto [val, evalDiags] = tmpl->Value(ctx);
  // No errors are left among the parse diagnostics at this point, but warnings may be, and they
  // are passed on ahead of those from evaluation.
  diags.Extend(parseDiags);
  diags.Extend(evalDiags);
  return val;
}

// Declared early because evalObject and evalNode call each other.
value::Value evalNode(const node& n, const qcf::EvalContext* ctx, Diagnostics& diags);

// Builds the object from its properties in source order. A property with an unusable key is
// reported and dropped, and the others are kept, so one bad key doesn't cost the whole object.
value::Value evalObject(const objectVal& obj, const qcf::EvalContext* ctx, Diagnostics& diags) {
  std::vector<std::pair<std::string, value::Value>> attrs;
  attrs.reserve(obj.Attrs.size());
  // Keyed by the evaluated name, so two differently written keys that evaluate to the same text
  // count as duplicates. The stored property supplies the range of the first definition.
  std::map<std::string, const objectAttr*, std::less<>> seen;
  value::MarkSet keyMarks;
  bool unknownKey = false;
  for (const auto& attr : obj.Attrs) {
    value::Value key;
    if (ctx == nullptr) {
      key = value::StringVal(attr->Name);
    } else {
      key = evalString(*nameNode(*attr), ctx, diags);
    }
    // Evaluated before the key is checked, so that problems in the value are reported even when
    // the key is rejected.
    value::Value val = evalNode(*attr->Value, ctx, diags);
    if (key.IsNull()) {
      diags.Append(qcf::NewError(std::string(msg::kInvalidKey), std::string(msg::kKeyNull), attr->NameRange));
      continue;
    }
    // With an unknown key the set of attribute names can't be known, so the whole result becomes
    // unknown after the loop. The loop still goes on, to collect diagnostics from the remaining
    // properties.
    if (!key.IsKnown()) {
      unknownKey = true;
      continue;
    }
    // A key made of a lone interpolation keeps that value's type, which may not be a string.
    auto converted = value::Convert(key, value::Type::String());
    if (!converted.ok()) {
      diags.Append(qcf::NewError(std::string(msg::kInvalidKey),
                                 common::Sprintf(msg::kKeyNotString, converted.error().Error()), attr->NameRange));
      continue;
    }
    auto [plain, marks] = converted.value().Unmark();
    // A sensitive key makes the whole object sensitive: names carry no marks.
    keyMarks = keyMarks.Union(marks);
    const std::string& name = plain.AsString();
    // emplace leaves an existing entry alone, so the first definition wins: {"a": 1, "b": 2, "a":
    // 3} gives a = 1 and b = 2, with an error on the third property.
    auto [it, inserted] = seen.emplace(name, attr.get());
    if (!inserted) {
      diags.Append(qcf::NewError(std::string(msg::kDuplicateObjectAttr.summary),
                                 common::Sprintf(msg::kDuplicateObjectAttr.detail, name, it->second->NameRange.String()),
                                 attr->NameRange, attr->Range()));
      continue;
    }
    attrs.emplace_back(name, std::move(val));
  }
  if (unknownKey) return value::DynamicVal().WithMarks(keyMarks);
  return value::ObjectVal(std::move(attrs)).WithMarks(keyMarks);
}

// Arrays become tuples because JSON elements may differ in type, and null carries no type of its
// own. An invalid node gives an unknown without a diagnostic here, since parsing has already
// reported it.
value::Value evalNode(const node& n, const qcf::EvalContext* ctx, Diagnostics& diags) {
  switch (n.Kind()) {
    case nodeKind::kString:
      return evalString(static_cast<const stringVal&>(n), ctx, diags);
    case nodeKind::kNumber:
      return static_cast<const numberVal&>(n).Value;
    case nodeKind::kBoolean:
      return value::BoolVal(static_cast<const booleanVal&>(n).Value);
    case nodeKind::kNull:
      return value::NullVal(value::Type::DynamicPseudoType());
    case nodeKind::kInvalid:
      return value::DynamicVal();
    case nodeKind::kArray: {
      const auto& arr = static_cast<const arrayVal&>(n);
      std::vector<value::Value> elems;
      elems.reserve(arr.Values.size());
      for (const auto& v : arr.Values) elems.push_back(evalNode(*v, ctx, diags));
      return value::TupleVal(std::move(elems));
    }
    case nodeKind::kObject:
      return evalObject(static_cast<const objectVal&>(n), ctx, diags);
  }
  // Every case above returns, so this serves only a kind outside the listed ones.
  return value::DynamicVal();
}

void stringVariables(const stringVal& s, std::vector<qcf::Traversal>& out) {
  if (!hasTemplateSequence(s.Value)) return;
  auto [tmpl, diags] = qcfsyntax::ParseTemplate(s.Value, s.SrcRange.Filename, textStart(s));
  // Parse errors are dropped here; evaluating the string with a context reports them.
  if (diags.HasErrors() || tmpl == nullptr) return;
  for (auto& t : tmpl->Variables()) out.push_back(std::move(t));
}

// Goes depth first in source order, a property's name before its value, and keeps repeated
// references. Kinds that can't hold a template add nothing.
void collectVariables(const node& n, std::vector<qcf::Traversal>& out) {
  switch (n.Kind()) {
    case nodeKind::kString:
      stringVariables(static_cast<const stringVal&>(n), out);
      return;
    case nodeKind::kArray:
      for (const auto& v : static_cast<const arrayVal&>(n).Values) collectVariables(*v, out);
      return;
    case nodeKind::kObject:
      for (const auto& attr : static_cast<const objectVal&>(n).Attrs) {
        stringVariables(*nameNode(*attr), out);
        collectVariables(*attr->Value, out);
      }
      return;
    default:
      return;
  }
}

// Wraps the elements without evaluating them, so they keep their own ranges and capabilities. The
// cast is valid because NewExpression uses this class for array nodes alone.
class arrayExpression final : public expression, public qcf::ExprListCapability {
 public:
  using expression::expression;
  std::vector<qcf::ExpressionPtr> ExprList() const override {
    const auto& arr = static_cast<const arrayVal&>(*src_);
    std::vector<qcf::ExpressionPtr> out;
    out.reserve(arr.Values.size());
    for (const auto& v : arr.Values) out.push_back(NewExpression(v));
    return out;
  }
};

// Names become expressions too, so a template in a name is evaluated when the caller asks for it.
// Pairs keep source order, and repeated names are not merged or reported here.
class objectExpression final : public expression, public qcf::ExprMapCapability {
 public:
  using expression::expression;
  std::vector<qcf::KeyValuePair> ExprMap() const override {
    const auto& obj = static_cast<const objectVal&>(*src_);
    std::vector<qcf::KeyValuePair> out;
    out.reserve(obj.Attrs.size());
    for (const auto& attr : obj.Attrs) out.push_back({NewExpression(nameNode(*attr)), NewExpression(attr->Value)});
    return out;
  }
};

// Reads the string's text as an absolute traversal on request. Text that isn't one, such as
// "input.x + 1", gives no value, and the parse errors are discarded.
class stringExpression : public expression, public qcf::AsTraversalCapability {
 public:
  using expression::expression;
  std::optional<qcf::Traversal> AsTraversal() const override {
    const auto& s = static_cast<const stringVal&>(*src_);
    auto [trav, diags] = qcfsyntax::ParseTraversalAbs(s.Value, s.SrcRange.Filename, textStart(s));
    if (diags.HasErrors()) return std::nullopt;
    return std::move(trav);
  }
};

// A string whose text is a native function call, such as "list(string)".
class callStringExpression final : public stringExpression, public qcf::ExprCallCapability {
 public:
  // `call` must offer ExprCallCapability, as asCall ensures; otherwise the reference cast in
  // ExprCall would throw std::bad_cast.
  callStringExpression(nodePtr src, qcfsyntax::NodePtr call)
      : stringExpression(std::move(src)), call_(std::move(call)) {}
  qcf::StaticCall ExprCall() const override {
    return dynamic_cast<const qcf::ExprCallCapability&>(*call_).ExprCall();
  }

 private:
  qcfsyntax::NodePtr call_;  // offers ExprCallCapability
};

// The parsed call when the string's text is exactly one function call.
qcfsyntax::NodePtr asCall(const stringVal& s) {
  if (s.Value.find('(') == std::string::npos) return nullptr;  // cheap pre-check
  auto [expr, diags] = qcfsyntax::ParseExpression(s.Value, s.SrcRange.Filename, textStart(s));
  if (diags.HasErrors() || expr == nullptr) return nullptr;
  // The outermost node must be the call: "f(1) + 1" contains one but parses to something else, and
  // stays an ordinary string.
  if (dynamic_cast<const qcf::ExprCallCapability*>(expr.get()) == nullptr) return nullptr;
  return expr;
}

}  // namespace

// `src` must not be null. Strings are checked for a call right here, since the capability has to
// be part of the object's type.
qcf::ExpressionPtr NewExpression(nodePtr src) {
  switch (src->Kind()) {
    case nodeKind::kArray:
      return std::make_shared<arrayExpression>(std::move(src));
    case nodeKind::kObject:
      return std::make_shared<objectExpression>(std::move(src));
    case nodeKind::kString: {
      if (auto call = asCall(static_cast<const stringVal&>(*src))) {
        return std::make_shared<callStringExpression>(std::move(src), std::move(call));
      }
      return std::make_shared<stringExpression>(std::move(src));
    }
    default:
      return std::make_shared<expression>(std::move(src));
  }
}

// Returns a value even when there are errors, so callers have to look at the diagnostics as well.
std::pair<value::Value, Diagnostics> expression::Value(const qcf::EvalContext* ctx) const {
  Diagnostics diags;
  value::Value v = evalNode(*src_, ctx, diags);
  return {std::move(v), std::move(diags)};
}

// Needs no context, and lists template references even if the expression is later evaluated
// without one.
std::vector<qcf::Traversal> expression::Variables() const {
  std::vector<qcf::Traversal> out;
  collectVariables(*src_, out);
  return out;
}

}  // namespace qcfjson
