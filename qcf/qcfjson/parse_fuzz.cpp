// libFuzzer entry for the JSON scanner and parser, and for decoding what
// they produce: no input may crash, hang or recurse without bound.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qcf/body.h"
#include "qcf/qcfjson/parser.h"

namespace {

// Walks the decoded content a little deeper than parsing alone does.
void decode(const qcf::Body& body, int depth) {
  static const qcf::BodySchema schema{{{"a", false}, {"name", true}}, {{"policy", {"name"}}, {"enforce", {}}}};
  auto [content, diags] = body.Content(schema);
  for (const auto& [name, attr] : content.Attributes) {
    attr->Expr->Value(nullptr);
    attr->Expr->Variables();
  }
  if (depth < 3) {
    for (const auto& block : content.Blocks) decode(*block->Body, depth + 1);
  }
  body.JustAttributes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view src(reinterpret_cast<const char*>(data), size);
  auto [file, diags] = qcfjson::Parse(src, "fuzz.json");
  if (file) decode(*file->Body, 0);
  return 0;
}
