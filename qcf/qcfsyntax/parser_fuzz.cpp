// libFuzzer entry: scans and parses arbitrary bytes as a configuration file,
// an expression, a template and a reference, and walks every result.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qcf/qcfsyntax/parser.h"
#include "qcf/qcfsyntax/scanner.h"

namespace {

void exerciseBody(const qcf::BodyPtr& body, int depth) {
  if (!body || depth > 8) return;
  qcf::BodySchema schema{{{"a", true}, {"name", false}}, {{"block", {"x"}}, {"policy", {}}}};
  auto partial = body->PartialContent(schema);
  (void)partial.Remain->Content(qcf::BodySchema{});
  auto [content, diags] = body->Content(schema);
  auto [attrs, adiags] = body->JustAttributes();
  for (const auto& [name, attr] : attrs) {
    (void)attr->Expr->Variables();
    (void)attr->Expr->Range().String();
    (void)attr->Expr->StartRange();
  }
  for (const auto& block : content.Blocks) exerciseBody(block->Body, depth + 1);
  (void)diags.Error();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view src(reinterpret_cast<const char*>(data), size);
  const std::string name = "fuzz.qcf";

  auto [toks, lexDiags] = qcfsyntax::LexConfig(src, name, {1, 1, 0});
  for (const auto& t : toks) {
    if (t.Type == qcfsyntax::TokenQuotedLit || t.Type == qcfsyntax::TokenStringLit) {
      (void)qcfsyntax::ParseStringLiteralToken(t);
    }
  }

  auto [file, diags] = qcfsyntax::ParseConfig(src, name, {1, 1, 0});
  exerciseBody(file->Body, 0);
  if (auto nav = std::dynamic_pointer_cast<const qcf::ContextStringer>(file->Nav)) {
    (void)nav->ContextString(static_cast<int>(size / 2));
  }

  auto [expr, ediags] = qcfsyntax::ParseExpression(src, name, {1, 1, 0});
  (void)expr->Variables();
  auto [tmpl, tdiags] = qcfsyntax::ParseTemplate(src, name, {1, 1, 0});
  (void)tmpl->Variables();
  auto [trav, rdiags] = qcfsyntax::ParseTraversalAbs(src, name, {1, 1, 0});
  (void)trav.SourceRange();
  return 0;
}
