// The relative addresses an expression can refer to (input.x, local.x,
// attrs.x, prior_attrs.x, meta.x). Made by reference parsing, used for node parents and scopes.
#pragma once

#include <compare>
#include <string>
#include <memory>
#include <variant>

namespace framework {
struct File;
}

namespace addrs {

struct AbsoluteInput;
struct AbsoluteLocal;
struct ResourcePolicy;
struct ProviderPolicy;
struct ModulePolicy;

struct Input {
  std::string Name;
  std::string String() const { return "input." + Name; }
  AbsoluteInput Absolute(const framework::File& file) const;
  friend auto operator<=>(const Input&, const Input&) = default;
};

struct Local {
  std::string Name;
  std::string String() const { return "local." + Name; }
  // A local of the given policy; a null policy gives a set-level local.
  AbsoluteLocal Absolute(const framework::File& file, std::shared_ptr<const ResourcePolicy> policy) const;
  AbsoluteLocal AbsoluteForProvider(const framework::File& file, std::shared_ptr<const ProviderPolicy> policy) const;
  AbsoluteLocal AbsoluteForModule(const framework::File& file, std::shared_ptr<const ModulePolicy> policy) const;
  friend auto operator<=>(const Local&, const Local&) = default;
};

struct Attrs {
  std::string Name;
  std::string String() const { return "attrs." + Name; }
  friend auto operator<=>(const Attrs&, const Attrs&) = default;
};

struct PriorAttrs {
  std::string Name;
  std::string String() const { return "prior_attrs." + Name; }
  friend auto operator<=>(const PriorAttrs&, const PriorAttrs&) = default;
};

struct Meta {
  std::string Name;
  std::string String() const { return "meta." + Name; }
  friend auto operator<=>(const Meta&, const Meta&) = default;
};

// Everything a reference can point at. A closed set, so a variant rather than
// an interface: callers dispatch with std::get_if or std::visit.
using Referenceable = std::variant<Input, Local, Attrs, PriorAttrs, Meta>;

inline std::string String(const Referenceable& r) {
  return std::visit([](const auto& a) { return a.String(); }, r);
}

}  // namespace addrs
