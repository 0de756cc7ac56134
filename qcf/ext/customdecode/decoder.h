// Custom expression decoders: a type may ask function calls to hand it the
// unevaluated argument expression instead of its value. Read by the native
// syntax's function call; registered by the types that want it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "qcf/diagnostic.h"
#include "qcf/eval_context.h"
#include "qcf/expression.h"
#include "value/type.h"
#include "value/value.h"

namespace customdecode {

// Turns an argument expression and its context into the argument value. An
// empty value counts as an unknown of the parameter type.
using CustomExpressionDecoderFunc =
    std::function<std::pair<value::Value, qcf::Diagnostics>(const qcf::ExpressionPtr&, const qcf::EvalContext*)>;

namespace detail {
struct DecoderRegistry {
  common::SharedMutex mu;
  std::map<const void*, std::pair<value::Type, CustomExpressionDecoderFunc>> byType ZV_GUARDED_BY(mu);
};
inline DecoderRegistry& decoderRegistry() {
  static DecoderRegistry* registry = new DecoderRegistry();  // never destroyed: used until exit
  return *registry;
}
}  // namespace detail

// Attaches `decoder` to the capsule type `t` (capsule types are distinct by identity).
inline void SetCustomExpressionDecoder(const value::Type& t, CustomExpressionDecoderFunc decoder) {
  auto& r = detail::decoderRegistry();
  common::WriterLock lock(r.mu);
  r.byType[t.Identity()] = {t, std::move(decoder)};
}

// The decoder attached to `t`, or nullptr when it has none.
inline const CustomExpressionDecoderFunc* CustomExpressionDecoderForType(const value::Type& t) {
  if (!t.IsCapsuleType()) return nullptr;
  auto& r = detail::decoderRegistry();
  common::ReaderLock lock(r.mu);
  auto it = r.byType.find(t.Identity());
  // Entries are never removed, so the pointer stays valid after unlocking.
  return it == r.byType.end() ? nullptr : &it->second.second;
}

}  // namespace customdecode
