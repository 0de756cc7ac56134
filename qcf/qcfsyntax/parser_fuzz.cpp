// libFuzzer entry: parses arbitrary bytes as a configuration file, an
// expression, a template or a reference (the first byte chooses), and walks
// the result.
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
  // The first byte picks one entry point, so each input is parsed once and
  // the fuzzer's time goes to longer inputs rather than five parses of each.
  if (size == 0) return 0;
  const uint8_t mode = data[0] % 4;
  std::string_view src(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string name = "fuzz.qcf";

  switch (mode) {
    case 0: {
      auto [file, diags] = qcfsyntax::ParseConfig(src, name, {1, 1, 0});
      exerciseBody(file->Body, 0);
      if (auto nav = std::dynamic_pointer_cast<const qcf::ContextStringer>(file->Nav)) {
        (void)nav->ContextString(static_cast<int>(src.size() / 2));
      }
      break;
    }
    case 1: {
      auto [expr, diags] = qcfsyntax::ParseExpression(src, name, {1, 1, 0});
      (void)expr->Variables();
      break;
    }
    case 2: {
      auto [tmpl, diags] = qcfsyntax::ParseTemplate(src, name, {1, 1, 0});
      (void)tmpl->Variables();
      break;
    }
    default: {
      auto [trav, diags] = qcfsyntax::ParseTraversalAbs(src, name, {1, 1, 0});
      (void)trav.SourceRange();
      auto [toks, lexDiags] = qcfsyntax::LexConfig(src, name, {1, 1, 0});
      for (const auto& t : toks) {
        if (t.Type == qcfsyntax::TokenQuotedLit || t.Type == qcfsyntax::TokenStringLit) {
          (void)qcfsyntax::ParseStringLiteralToken(t, name);
        }
      }
      break;
    }
  }
  return 0;
}
