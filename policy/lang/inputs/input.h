// Input values of policy sets and where they come from: the carrier Input, the
// sources asked by name, and the resolver that asks them by priority. Used by the input parser.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qcf/diagnostic.h"
#include "value/type.h"
#include "value/value.h"

namespace lang {

// A supplied input value, not yet typed.
class Input {
 public:
  virtual ~Input() = default;
  // The value for input `name`, read for the type wanted (not yet converted to it).
  virtual std::pair<value::Value, qcf::Diagnostics> Resolve(const std::string& name,
                                                            const value::Type& wanted) const = 0;
};
using InputPtr = std::shared_ptr<const Input>;
using InputMap = std::map<std::string, InputPtr, std::less<>>;

// Raw text: taken as is for a string input, else read as a native expression
// (so JSON text works too) without variables or functions.
class StringInput final : public Input {
 public:
  explicit StringInput(std::string value) : Value(std::move(value)) {}
  std::string Value;

  std::pair<value::Value, qcf::Diagnostics> Resolve(const std::string& name, const value::Type& wanted) const override;
};

class InputSource {
 public:
  virtual ~InputSource() = default;
  // The input this source has for `name`, or null.
  virtual InputPtr LoadInput(const std::string& name) const = 0;
  virtual std::string Name() const = 0;
  virtual int Priority() const = 0;
};
using InputSourcePtr = std::shared_ptr<const InputSource>;

// Looks up the environment variable prefix + name; set (even empty) gives a StringInput.
class EnvironmentInputLoader {
 public:
  explicit EnvironmentInputLoader(std::string prefix) : prefix_(std::move(prefix)) {}
  const std::string& GetPrefix() const { return prefix_; }
  InputPtr LoadInputForVariable(const std::string& name) const;

 private:
  std::string prefix_;
};

class PolicySetInputSource final : public InputSource {
 public:
  explicit PolicySetInputSource(InputMap inputs) : inputs_(std::move(inputs)) {}
  InputPtr LoadInput(const std::string& name) const override;
  std::string Name() const override { return "PolicySetMetadata"; }
  int Priority() const override { return 100; }

 private:
  InputMap inputs_;
};

class GlobalInputSource final : public InputSource {
 public:
  explicit GlobalInputSource(InputMap inputs) : inputs_(std::move(inputs)) {}
  InputPtr LoadInput(const std::string& name) const override;
  std::string Name() const override { return "GlobalInputs"; }
  int Priority() const override { return 75; }

 private:
  InputMap inputs_;
};

class EnvVarInputSource final : public InputSource {
 public:
  explicit EnvVarInputSource(std::shared_ptr<const EnvironmentInputLoader> loader) : loader_(std::move(loader)) {}
  InputPtr LoadInput(const std::string& name) const override { return loader_->LoadInputForVariable(name); }
  std::string Name() const override { return "EnvironmentVariable"; }
  int Priority() const override { return 50; }

 private:
  std::shared_ptr<const EnvironmentInputLoader> loader_;
};

// Never supplies anything: the block's default is applied when the input is prepared.
class DefaultValueInputSource final : public InputSource {
 public:
  InputPtr LoadInput(const std::string&) const override { return nullptr; }
  std::string Name() const override { return "DefaultValue"; }
  int Priority() const override { return 0; }
};

class InputResolver {
 public:
  // The first input any source supplies, asking them highest priority first; null when none does.
  InputPtr Resolve(const std::string& name) const;
  const std::vector<InputSourcePtr>& Sources() const { return sources_; }

 private:
  friend InputResolver NewInputResolver(std::vector<InputSourcePtr> sources);
  std::vector<InputSourcePtr> sources_;
};

InputResolver NewInputResolver(std::vector<InputSourcePtr> sources);
// Policy-set inputs, then global inputs, then the environment (no prefix),
// then nothing; a null map counts as empty.
InputResolver NewStandardInputResolverWithGlobalInputs(const InputMap* policySetInputs, const InputMap* globalInputs);

}  // namespace lang
