#include "policy/lang/type_capsule.h"

namespace types {

// The value system already owns the one "type" capsule (its decoders and
// debug printer know it); this namespace names it for the policy layer.
const value::Type& TypeType() { return value::Type::TypeCapsule(); }

value::Value TypeValue(const value::Type& t) { return value::TypeVal(t); }

const value::Type* TypeOf(const value::Value& v) { return value::TypeFromCapsule(v); }

}  // namespace types
