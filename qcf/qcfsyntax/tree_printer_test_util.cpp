/*
 * Turns syntax trees, bodies and diagnostics into short strings that parse tests can compare.
 * Print walks a tree recursively and picks the format by the node's dynamic type, leaving
 * constants, traversals and operators to the small helpers above it. PrintBody adds attributes and
 * nested blocks on top of Print, while PrintDiags stands apart. The output is meant for comparison
 * and not for parsing back: quotes inside strings, for example, are not escaped.
 */
#include "qcf/qcfsyntax/tree_printer_test_util.h"

#include <algorithm>
#include <vector>

namespace qcfsyntax::testing {
namespace {

// The empty, unknown and null states are settled first, so the typed accessors below see only
// known, non-null values.
std::string printValue(const value::Value& v) {
  if (v.IsEmpty()) return "<empty>";
  if (!v.IsKnown()) return "?";
  if (v.IsNull()) return "null";
  const auto& t = v.Type();
  if (t.IsString()) {
    std::string out = "\"";
    for (char c : v.AsString()) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out + "\"";
  }
  if (t.IsNumber()) return v.AsNumber().ToString();
  if (t.IsBool()) return v.True() ? "true" : "false";
  // Collections and other remaining types use the value's own debug form.
  return v.GoString();
}

// Steps are joined without separators: root a, attribute b and index 0 give a.b[0], and a string
// key prints in quotes. Each step matches at most one of the three tests, and a step of another
// kind would add nothing.
std::string printTraversal(const qcf::Traversal& trav) {
  std::string out;
  for (const auto& step : trav.Steps) {
    if (auto root = std::get_if<qcf::TraverseRoot>(&step)) out += root->Name;
    if (auto attr = std::get_if<qcf::TraverseAttr>(&step)) out += "." + attr->Name;
    if (auto idx = std::get_if<qcf::TraverseIndex>(&step)) out += "[" + printValue(idx->Key) + "]";
  }
  return out;
}

// Operators are recognised by address, so each Op function must return a reference to the same
// object on every call. Subtract and negate share "-" and are told apart by where Print puts it:
// (a - b) against (-a).
std::string opName(const Operation* op) {
  struct Entry {
    const Operation* op;
    const char* name;
  };
  const Entry table[] = {{&OpLogicalOr(), "||"},      {&OpLogicalAnd(), "&&"}, {&OpLogicalNot(), "!"},
                         {&OpEqual(), "=="},          {&OpNotEqual(), "!="},   {&OpGreaterThan(), ">"},
                         {&OpGreaterThanOrEqual(), ">="}, {&OpLessThan(), "<"}, {&OpLessThanOrEqual(), "<="},
                         {&OpAdd(), "+"},             {&OpSubtract(), "-"},    {&OpMultiply(), "*"},
                         {&OpDivide(), "/"},          {&OpModulo(), "%"},      {&OpNegate(), "-"}};
  for (const auto& e : table) {
    if (e.op == op) return e.name;
  }
  // Keeps an operator missing from the table, or a null pointer, visible in the output instead of
  // failing.
  return "?op";
}

std::string join(const std::vector<NodePtr>& nodes) {
  std::string out;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (i > 0) out += ", ";
    out += Print(nodes[i]);
  }
  return out;
}

}  // namespace

// The first matching cast wins, so a node class derived from another one listed here has to be
// tested before its base.
std::string Print(const NodePtr& node) {
  // Optional or failed children may be null, and this lets the recursive calls pass them on
  // unchecked.
  if (!node) return "<nil>";
  const Node* n = node.get();
  if (auto e = dynamic_cast<const LiteralValueExpr*>(n)) return printValue(e->Val);
  if (auto e = dynamic_cast<const ScopeTraversalExpr*>(n)) return printTraversal(e->Traversal);
  if (auto e = dynamic_cast<const RelativeTraversalExpr*>(n)) {
    return "rel(" + Print(e->Source) + ")" + printTraversal(e->Traversal);
  }
  if (auto e = dynamic_cast<const FunctionCallExpr*>(n)) {
    return e->Name + "(" + join(e->Args) + (e->ExpandFinal ? "..." : "") + ")";
  }
  // Conditionals and operators are always bracketed to show how they nest: a sum whose right side
  // is a product reads (a + (b * c)). Parentheses kept as nodes of their own print as paren(...),
  // so the two cannot be confused.
  if (auto e = dynamic_cast<const ConditionalExpr*>(n)) {
    return "(" + Print(e->Condition) + " ? " + Print(e->TrueResult) + " : " + Print(e->FalseResult) + ")";
  }
  if (auto e = dynamic_cast<const IndexExpr*>(n)) return "index(" + Print(e->Collection) + ", " + Print(e->Key) + ")";
  if (auto e = dynamic_cast<const TupleConsExpr*>(n)) return "[" + join(e->Exprs) + "]";
  if (auto e = dynamic_cast<const ObjectConsExpr*>(n)) {
    std::string out = "{";
    for (size_t i = 0; i < e->Items.size(); ++i) {
      if (i > 0) out += ", ";
      out += Print(e->Items[i].KeyExpr) + "=" + Print(e->Items[i].ValueExpr);
    }
    return out + "}";
  }
  // The "!" marks a key whose ForceNonLiteral flag is set, a difference the wrapped expression
  // alone would not show.
  if (auto e = dynamic_cast<const ObjectConsKeyExpr*>(n)) {
    return (e->ForceNonLiteral ? "key!(" : "key(") + Print(e->Wrapped) + ")";
  }
  // With all parts present the form is for(k, v in c: k => v... if x). The key variable, "k =>",
  // "..." and the condition appear only when the node has them.
  if (auto e = dynamic_cast<const ForExpr*>(n)) {
    std::string out = "for(";
    if (!e->KeyVar.empty()) out += e->KeyVar + ", ";
    out += e->ValVar + " in " + Print(e->CollExpr) + ": ";
    if (e->KeyExpr) out += Print(e->KeyExpr) + " => ";
    out += Print(e->ValExpr);
    if (e->Group) out += "...";
    if (e->CondExpr) out += " if " + Print(e->CondExpr);
    return out + ")";
  }
  if (auto e = dynamic_cast<const SplatExpr*>(n)) return "splat(" + Print(e->Source) + ", " + Print(e->Each) + ")";
  if (dynamic_cast<const AnonSymbolExpr*>(n)) return "*";
  if (auto e = dynamic_cast<const BinaryOpExpr*>(n)) {
    return "(" + Print(e->LHS) + " " + opName(e->Op) + " " + Print(e->RHS) + ")";
  }
  if (auto e = dynamic_cast<const UnaryOpExpr*>(n)) return "(" + opName(e->Op) + Print(e->Val) + ")";
  if (auto e = dynamic_cast<const ParenthesesExpr*>(n)) return "paren(" + Print(e->Expression) + ")";
  if (dynamic_cast<const ExprSyntaxError*>(n)) return "ERR";
  if (auto e = dynamic_cast<const TemplateExpr*>(n)) return "tmpl(" + join(e->Parts) + ")";
  if (auto e = dynamic_cast<const TemplateJoinExpr*>(n)) return "join(" + Print(e->Tuple) + ")";
  if (auto e = dynamic_cast<const TemplateWrapExpr*>(n)) return "wrap(" + Print(e->Wrapped) + ")";
  // A node class without a branch above shows up as a visible mismatch in the test that meets it.
  return "<unknown node>";
}

// Attributes come first and blocks second, so the result does not show how the two were
// interleaved in the source. A typical result is a=1; b "x" {c=2}, and an empty body prints as
// nothing between the braces.
std::string PrintBody(const Body& body) {
  std::vector<AttributePtr> attrs;
  for (const auto& [name, attr] : body.Attributes) attrs.push_back(attr);
  // Sorting by start offset gives source order, whatever order the attribute container iterates
  // in.
  std::sort(attrs.begin(), attrs.end(),
            [](const AttributePtr& a, const AttributePtr& b) { return a->SrcRange.Start.Byte < b->SrcRange.Start.Byte; });
  std::string out;
  for (const auto& a : attrs) {
    if (!out.empty()) out += "; ";
    out += a->Name + "=" + Print(a->Expr);
  }
  for (const auto& b : body.Blocks) {
    if (!out.empty()) out += "; ";
    out += b->Type;
    for (const auto& l : b->Labels) out += " \"" + l + "\"";
    out += " {" + PrintBody(*b->Body) + "}";
  }
  return out;
}

// Line breaks go between entries only, so no diagnostics give an empty string and the last line
// has no break after it.
std::string PrintDiags(const qcf::Diagnostics& diags) {
  std::string out;
  for (const auto& d : diags) {
    if (!out.empty()) out += "\n";
    out += d->Summary + "|" + d->Detail + "|" + (d->Subject ? d->Subject->String() : "<nil>");
  }
  return out;
}

}  // namespace qcfsyntax::testing
