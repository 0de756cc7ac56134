// netver: an example function plugin. It serves two kinds of checks that
// policies cannot write well with core:: functions: whether an address lies
// in a CIDR block, and the ordering of semantic versions.
//
//   plugin::netver::cidr_contains("10.0.0.0/8", "10.1.2.3")      true
//   plugin::netver::semver_compare("1.10.0", "1.9.3")             1
//   plugin::netver::semver_max("1.2.0", "1.10.0-rc.1", "1.9.9")   "1.10.0-rc.1"
#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "policy/configs/versions/version.h"
#include "policy/plugins/server/function_server.h"
#include "value/function.h"
#include "value/value.h"

namespace {

using value::FuncResult;
using value::FunctionError;
using value::Type;
using value::Value;

// An address as 16 bytes (IPv4 in the first 4) and its family.
struct Address {
  // Stays 0 only until parsing succeeds; parseAddress returns AF_INET or AF_INET6.
  int family = 0;
  std::array<unsigned char, 16> bytes{};
};

std::optional<Address> parseAddress(const std::string& text) {
  Address a;
  if (inet_pton(AF_INET, text.c_str(), a.bytes.data()) == 1) {
    a.family = AF_INET;
  } else if (inet_pton(AF_INET6, text.c_str(), a.bytes.data()) == 1) {
    a.family = AF_INET6;
  } else {
    return std::nullopt;
  }
  return a;
}

// cidr := address "/" prefix-length
FuncResult<Value> cidrContains(std::span<const Value> args, const Type&) {
  const std::string& cidr = args[0].AsString();
  const size_t slash = cidr.find('/');
  // A missing slash gives no network and so returns on the next line, before slash + 1 is used as
  // an offset.
  const auto network = slash == std::string::npos ? std::nullopt : parseAddress(cidr.substr(0, slash));
  if (!network) return FunctionError::Arg(0, "invalid CIDR block \"" + cidr + "\"");
  const int maxBits = network->family == AF_INET ? 32 : 128;
  int bits = -1;
  const std::string_view len = std::string_view(cidr).substr(slash + 1);
  auto [end, ec] = std::from_chars(len.data(), len.data() + len.size(), bits);
  // The number must fill the rest of the text: "/8x" stops early, "/" has no digits, "/-1" parses
  // but is negative, and "/33" is too long for IPv4.
  if (ec != std::errc() || end != len.data() + len.size() || bits < 0 || bits > maxBits) {
    return FunctionError::Arg(0, "invalid prefix length in \"" + cidr + "\"");
  }
  const auto address = parseAddress(args[1].AsString());
  if (!address) return FunctionError::Arg(1, "invalid IP address \"" + args[1].AsString() + "\"");
  // Different families are a plain false, not an error.
  if (address->family != network->family) return value::BoolVal(false);
  for (int i = 0; i < bits; ++i) {
    const unsigned char mask = static_cast<unsigned char>(0x80 >> (i % 8));
    if ((network->bytes[i / 8] & mask) != (address->bytes[i / 8] & mask)) return value::BoolVal(false);
  }
  return value::BoolVal(true);
}

// The index is the position of the argument, so that a parse error points at the version that
// caused it.
FuncResult<configs::Version> version(const Value& v, int index) {
  auto parsed = configs::NewVersion(v.AsString());
  if (!parsed.ok()) return FunctionError::Arg(index, parsed.status().message());
  return *parsed;
}

FuncResult<Value> semverCompare(std::span<const Value> args, const Type&) {
  // Parsed in order, so when both versions are invalid the first one is reported.
  ASSIGN_OR_RETURN(auto a, version(args[0], 0));
  ASSIGN_OR_RETURN(auto b, version(args[1], 1));
  return value::NumberIntVal(configs::Compare(a, b));
}

FuncResult<Value> semverMax(std::span<const Value> args, const Type&) {
  // Without this check, args[best] at the end would read past an empty span.
  if (args.empty()) return FunctionError::General("at least one version is required");
  size_t best = 0;
  std::optional<configs::Version> bestVersion;
  for (size_t i = 0; i < args.size(); ++i) {
    // Parsing runs over the whole list, so one invalid version fails the call even when a higher
    // one was already found.
    ASSIGN_OR_RETURN(auto v, version(args[i], static_cast<int>(i)));
    // A strict comparison keeps the first of equal versions. For "1.2.0", "1.10.0-rc.1", "1.9.9"
    // the best index goes from 0 to 1 and stays there.
    if (!bestVersion || configs::Compare(v, *bestVersion) > 0) {
      best = i;
      bestVersion = v;
    }
  }
  // Returns the argument itself rather than the parsed version, which keeps its spelling.
  return args[best];
}

value::Parameter stringParam(std::string name, std::string description) {
  return value::Parameter{.name = std::move(name), .description = std::move(description), .type = Type::String()};
}

// The return type is needed twice, in the function's own specification and beside it in the served
// entry, so it is copied and not moved.
plugins::ServedFunction served(std::string description, std::vector<value::Parameter> params,
                               std::optional<value::Parameter> varParam, Type ret, value::ImplFunc impl) {
  return plugins::ServedFunction{
      value::Function(value::FunctionSpec{.description = std::move(description),
                                          .params = std::move(params),
                                          .varParam = std::move(varParam),
                                          .type = value::StaticReturnType(ret),
                                          .impl = std::move(impl),
                                          .refineResult = {}}),
      ret};
}

}  // namespace

int main() {
  plugins::ServedFunctions functions;
  functions["cidr_contains"] =
      served("Whether the IP address lies in the CIDR block (IPv4 or IPv6).",
             {stringParam("cidr", "a block such as 10.0.0.0/8"), stringParam("address", "an IP address")}, std::nullopt,
             Type::Bool(), cidrContains);
  functions["semver_compare"] =
      served("-1, 0 or 1 as the first version is lower than, equal to or higher than the second.",
             {stringParam("a", "a version"), stringParam("b", "a version")}, std::nullopt, Type::Number(),
             semverCompare);
  // With no fixed parameter the declaration does not demand an argument, which is why semverMax
  // checks for an empty list itself.
  functions["semver_max"] = served("The highest of the versions, as written.", {},
                                   stringParam("versions", "versions to compare"), Type::String(), semverMax);
  plugins::ServeFunctions(std::move(functions));
  return 0;
}
