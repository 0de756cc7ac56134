/*
 * Pins the exact text of absolute node keys and of relative addresses. The expected strings are
 * written out in full, so a change to a separator, a prefix or the choice between file path and
 * set directory fails here.
 */
#include <memory>

#include <gtest/gtest.h>

#include "policy/runtime/addrs/absolute.h"

namespace addrs {
namespace {

// Path and PolicySetDirPath differ on purpose to the reader of a key: "sets/net" marks a set-wide
// address, the longer path one tied to the file.
framework::File portsFile() {
  return framework::File{.Path = "sets/net/ports.policy.qcf", .Name = "ports.policy.qcf", .PolicySetDirPath = "sets/net"};
}

TEST(AddressTest, NodeKeys) {
  const auto file = portsFile();
  auto policy = std::make_shared<const ResourcePolicy>(ResourcePolicy{"aws_instance", "open_ports"});
  EXPECT_EQ(Input{"max_ports"}.Absolute(file).String(), "sets/net:input.max_ports");
  // The null policy selects the set-level form; the same call with a policy, further down, gives
  // the longer key.
  EXPECT_EQ(Local{"ports"}.Absolute(file, nullptr).String(), "sets/net:local.ports");
  EXPECT_EQ(policy->Absolute(file).String(), "sets/net/ports.policy.qcf:resource_policy.aws_instance.open_ports");
  EXPECT_EQ(Local{"allowed"}.Absolute(file, policy).String(),
            "sets/net/ports.policy.qcf:resource_policy.aws_instance.open_ports:local.allowed");
  EXPECT_EQ(Local{"x"}.AbsoluteForProvider(file, std::make_shared<const ProviderPolicy>(ProviderPolicy{"aws", "p"}))
                .String(),
            "sets/net/ports.policy.qcf:provider_policy.aws.p:local.x");
  // The source "./m" starts with a dot of its own, which after the separator gives the two dots in
  // "module_policy../m.c".
  EXPECT_EQ(Local{"x"}.AbsoluteForModule(file, std::make_shared<const ModulePolicy>(ModulePolicy{"./m", "c"})).String(),
            "sets/net/ports.policy.qcf:module_policy../m.c:local.x");
}

TEST(AddressTest, RelativeForms) {
  EXPECT_EQ(Attrs{"tags"}.String(), "attrs.tags");
  EXPECT_EQ(PriorAttrs{"size"}.String(), "prior_attrs.size");
  EXPECT_EQ(Meta{"module"}.String(), "meta.module");
  // Goes through the free String over the Referenceable variant, not through a member of Input.
  EXPECT_EQ(String(Referenceable(Input{"a"})), "input.a");
  // The source is inserted as written, dots and slashes included.
  EXPECT_EQ((ModulePolicy{"./modules/net", "check"}.String()), "module_policy../modules/net.check");
  EXPECT_EQ((ProviderPolicy{"aws*", "p"}.String()), "provider_policy.aws*.p");
}

}  // namespace
}  // namespace addrs
