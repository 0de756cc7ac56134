// libFuzzer entry: type constraint expressions as input blocks declare them,
// with defaults applied to an empty object and a null; a type that is read
// encodes to the type JSON.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qcf/ext/typeexpr/typeexpr.h"
#include "qcf/qcfsyntax/parser.h"
#include "valuecodec/type_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view src(reinterpret_cast<const char*>(data), size);
  auto [expr, diags] = qcfsyntax::ParseExpression(src, "fuzz.qcf", {1, 1, 0});
  if (diags.HasErrors()) return 0;
  auto [t, defaults, typeDiags] = typeexpr::TypeConstraintWithDefaults(expr);
  (void)typeexpr::Type(expr);
  if (typeDiags.HasErrors()) return 0;
  (void)valuecodec::MarshalType(t);
  if (defaults) {
    (void)defaults->Apply(value::EmptyObjectVal());
    (void)defaults->Apply(value::NullVal(t));
  }
  return 0;
}
