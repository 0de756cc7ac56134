/*
 * Parses the three kinds of policy block with one pair of templates, parseBlocks and parsePolicy,
 * steered by a Kind struct that supplies the names, types, maps and messages that differ.
 * parseBlocks takes the matching blocks from a body, parsePolicy builds a node from each, and
 * accepted policies are recorded, indexed in PolicyFiles and returned as graph nodes. A repeated
 * policy stops before any of that and leaves only diagnostics. Resource policies alone have
 * operations, which are checked against the use of prior_attrs before a default is chosen.
 */
#include "policy/configs/policy_block_parsers.h"

#include <algorithm>

#include "common/textfmt.h"
#include "policy/configs/input_local_parsers.h"
#include "policy/configs/messages.h"
#include "policy/configs/report.h"
#include "policy/runtime/addrs/reference.h"
#include "policy/types/operations.h"

namespace configs {
namespace {

using detail::addError;

// parsePolicy tests only for "locals" and treats every other nested block as enforce, so a further
// header here needs its own branch there.
const qcf::BlockHeaderSchema kEnforceHeader{"enforce", {}};
const qcf::BlockHeaderSchema kLocalsHeader{"locals", {}};
const qcf::BodySchema kEnforceSchema{{{"condition", true}, {"info_message", false}, {"error_message", false}}, {}};

// What differs between the three policy kinds.
struct ResourceKind {
  using Node = runtime::ResourcePolicy;
  using Relative = addrs::ResourcePolicy;
  static constexpr const char* kBlock = "resource_policy";
  static constexpr const char* kFirstLabel = "type";
  // Switches on both the `operations` attribute in bodySchema and its handling in parsePolicy.
  // That handling sits under `if constexpr`, so the other node types need no Operations member.
  static constexpr bool kHasOperations = true;
  static constexpr const msg::Text& kDuplicate = msg::kDuplicateResourcePolicy;
  static std::string duplicateDetail(const Relative& a, const qcf::Range& r) {
    return common::Sprintf(kDuplicate.detail, a.Type, a.Name, r.String());
  }
  // Keyed by the relative address, built from both block labels; parseBlocks uses this map to find
  // duplicates.
  static std::map<Relative, qcf::Range>& declared(PolicyFile& f) { return f.ResourcePolicies; }
  // Must run once Operations is final, since the list is stored here under the full address. The
  // other index groups by type: two policies for `aws_instance` end up in one list, in the order
  // they were parsed.
  static void index(PolicyFiles& d, const Node& p) {
    d.ResourcePolicies[p.Address.ResourcePolicy.Type].push_back(p.Address);
    d.ResourcePolicyOperations[p.Address.String()] = p.Operations;
  }
  static ParsedLocals locals(const qcf::Block& b, const framework::File& f, std::shared_ptr<const Relative> p) {
    return parseLocals(b, f, std::move(p));
  }
  static const Relative& relative(const Node& p) { return p.Address.ResourcePolicy; }
};

struct ProviderKind {
  using Node = runtime::ProviderPolicy;
  using Relative = addrs::ProviderPolicy;
  static constexpr const char* kBlock = "provider_policy";
  static constexpr const char* kFirstLabel = "type";
  static constexpr bool kHasOperations = false;
  static constexpr const msg::Text& kDuplicate = msg::kDuplicateProviderPolicy;
  static std::string duplicateDetail(const Relative& a, const qcf::Range& r) {
    return common::Sprintf(kDuplicate.detail, a.Type, a.Name, r.String());
  }
  static std::map<Relative, qcf::Range>& declared(PolicyFile& f) { return f.ProviderPolicies; }
  static void index(PolicyFiles& d, const Node& p) {
    d.ProviderPolicies[p.Address.ProviderPolicy.Type].push_back(p.Address);
  }
  static ParsedLocals locals(const qcf::Block& b, const framework::File& f, std::shared_ptr<const Relative> p) {
    return parseLocalsForProvider(b, f, std::move(p));
  }
  static const Relative& relative(const Node& p) { return p.Address.ProviderPolicy; }
};

struct ModuleKind {
  using Node = runtime::ModulePolicy;
  using Relative = addrs::ModulePolicy;
  static constexpr const char* kBlock = "module_policy";
  static constexpr const char* kFirstLabel = "source";
  static constexpr bool kHasOperations = false;
  static constexpr const msg::Text& kDuplicate = msg::kDuplicateModulePolicy;
  // The message names only the source; the duplicate test uses both labels.
  static std::string duplicateDetail(const Relative& a, const qcf::Range& r) {
    return common::Sprintf(kDuplicate.detail, a.Source, r.String());
  }
  static std::map<Relative, qcf::Range>& declared(PolicyFile& f) { return f.ModulePolicies; }
  // Grouped by source alone, so policies with the same source but different names share a list.
  static void index(PolicyFiles& d, const Node& p) { d.ModulePolicies[p.Address.ModulePolicy.Source].push_back(p.Address); }
  static ParsedLocals locals(const qcf::Block& b, const framework::File& f, std::shared_ptr<const Relative> p) {
    return parseLocalsForModule(b, f, std::move(p));
  }
  static const Relative& relative(const Node& p) { return p.Address.ModulePolicy; }
};

// Each Kind has its own schema, built on the first call and kept for the life of the program, so
// the returned reference stays valid. `operations` is added only for kinds that have it.
template <typename Kind>
const qcf::BodySchema& bodySchema() {
  static const qcf::BodySchema schema = [] {
    qcf::BodySchema s{{{"enforcement_level", false}, {"filter", false}}, {kEnforceHeader, kLocalsHeader}};
    if (Kind::kHasOperations) s.Attributes.push_back({"operations", false});
    return s;
  }();
  return schema;
}

// Needs a block with two labels, which the schema in parseBlocks asks for. Problems are collected
// and parsing goes on, so one pass can report several, and a node is returned even with errors.
template <typename Kind>
std::pair<std::shared_ptr<typename Kind::Node>, qcf::Diagnostics> parsePolicy(const qcf::Block& block,
                                                                             const framework::File& file) {
  auto [content, diags] = block.Body->Content(bodySchema<Kind>());
  auto policy = std::make_shared<typename Kind::Node>();
  policy->Address = typename Kind::Relative{block.Labels[0], block.Labels[1]}.Absolute(file);
  policy->Range = block.DefRange;
  // One shared copy of the address, given as owner to the locals of every `locals` block in this
  // policy.
  auto relative = std::make_shared<const typename Kind::Relative>(Kind::relative(*policy));

  for (const auto& nested : content.Blocks) {
    if (nested->Type == "locals") {
      auto [locals, localDiags] = Kind::locals(*nested, file, relative);
      diags.Extend(localDiags);
      for (auto& local : locals) {
        const addrs::Local name = local->Address.Local;
        // All `locals` blocks of a policy share this map, so a name set in two of them collides:
        // the first stays and the second is reported. Clashes with set-level locals are left to
        // LocalShadowingValidator.
        if (auto it = policy->Locals.find(name); it != policy->Locals.end()) {
          addError(diags, msg::kDuplicateLocal,
                   common::Sprintf(msg::kDuplicateLocal.detail, name.String(), it->second->Range.String()),
                   local->Range, file);
          continue;
        }
        policy->Locals.emplace(name, std::move(local));
      }
      continue;
    }
    auto [enforce, enforceDiags] = nested->Body->Content(kEnforceSchema);
    diags.Extend(enforceDiags);
    auto condition = enforce.Attributes.find("condition");
    if (condition == enforce.Attributes.end()) continue;  // reported as a missing argument
    // The two nulls are the info and error messages, which stay null when the block does not set
    // them.
    runtime::EnforceCondition c{condition->second->Expr, nullptr, nullptr, nested->DefRange};
    if (auto it = enforce.Attributes.find("info_message"); it != enforce.Attributes.end()) c.InfoMessage = it->second->Expr;
    if (auto it = enforce.Attributes.find("error_message"); it != enforce.Attributes.end()) {
      c.ErrorMessage = it->second->Expr;
    }
    policy->Conditions.push_back(std::move(c));
  }
  if (auto it = content.Attributes.find("enforcement_level"); it != content.Attributes.end()) {
    // Kept as an expression, like the filter; neither is evaluated during parsing.
    policy->EnforceLevelExpr = it->second->Expr;
  }
  if (auto it = content.Attributes.find("filter"); it != content.Attributes.end()) policy->Filter = it->second->Expr;

  if constexpr (Kind::kHasOperations) {
    auto ops = content.Attributes.find("operations");
    const bool present = ops != content.Attributes.end();
    if (present) {
      auto [list, opDiags] = types::UnmarshalOperations(ops->second->Expr);
      diags.Extend(opDiags);
      policy->Operations = std::move(list);
    }
    // Runs after locals, conditions, filter and operations are stored, because it searches the
    // policy's expressions and reads its Operations. It also has to precede the default below,
    // which depends on its answer.
    auto [usesPrior, priorDiags] = validatePriorAttrsUsage(*policy, present, file);
    diags.Extend(priorDiags);
    // Without a word on operations a policy judges creations and updates; never deletions.
    if (!present && !usesPrior) {
      policy->Operations = {types::Operation(std::string(types::kCreate)), types::Operation(std::string(types::kUpdate))};
    }
  }
  return {std::move(policy), std::move(diags)};
}

// Runs the blocks of one Kind in source order, which matters because the first policy with a given
// address is the one kept.
template <typename Kind>
framework::ParseResult parseBlocks(const framework::File& file, PolicyFiles& data, const qcf::BodyPtr& body) {
  PolicyFile& record = data.Get(file);
  qcf::PartialContentResult partial =
      body->PartialContent(qcf::BodySchema{{}, {{Kind::kBlock, {Kind::kFirstLabel, "name"}}}});
  // When nothing remains, the whole body is passed on, so the result always carries the body it
  // was given or what is left of it.
  framework::ParseResult out{{}, partial.Remain ? partial.Remain : body, std::move(partial.Diags)};
  auto& declared = Kind::declared(record);
  for (const auto& block : partial.Content.Blocks) {
    auto [policy, diags] = parsePolicy<Kind>(*block, file);
    out.Diags.Extend(diags);
    if (!policy) continue;
    // Resolved before the duplicate test, so a repeated policy still has its reference errors
    // reported.
    auto [parents, parentDiags] = policy->Parents();
    out.Diags.Extend(parentDiags);
    const auto& relative = Kind::relative(*policy);
    // Two `resource_policy "aws_s3_bucket" "private"` blocks give one node and one error, placed
    // on the second and citing the first. Skipping here also keeps the second out of the indexes
    // and its locals out of the shadowing check.
    if (auto it = declared.find(relative); it != declared.end()) {
      addError(out.Diags, Kind::kDuplicate, Kind::duplicateDetail(relative, it->second), block->DefRange, file);
      continue;
    }
    declared.emplace(relative, block->DefRange);
    // LocalShadowingValidator reads this list; the file is stored along with the range so that it
    // can report the place.
    for (const auto& [name, local] : policy->Locals) record.PolicyLocals.push_back({name, local->Range, file});
    Kind::index(data, *policy);
    // The key and the index entry are both taken from the policy before it is moved into the node.
    std::string key = policy->PolicyAddress();
    out.Nodes.emplace_back(std::move(key), framework::Node{std::move(policy), std::move(parents), {}, block->DefRange});
  }
  return out;
}

}  // namespace

// The flag says whether prior_attrs is referenced, not whether that is allowed, so it is true in
// the error cases too.
std::pair<bool, qcf::Diagnostics> validatePriorAttrsUsage(const runtime::ResourcePolicy& policy, bool operationsPresent,
                                                          const framework::File& file) {
  qcf::Diagnostics diags;
  std::optional<qcf::Range> first;
  // Bad references in these expressions are reported once, by the parents'
  // resolution of the same expressions; repeating them here would only double them.
  for (const auto& expr : runtime::PolicyExpressions(policy)) {
    auto refs = addrs::ReferencesForExpression(expr, addrs::OnlyPriorAttrs).first;
    if (!refs.empty()) {
      // One reference is enough: the search stops here, so a policy gets at most one error from
      // this check, placed on that reference.
      first = refs.front().Source;
      break;
    }
  }
  if (!first) return {false, std::move(diags)};
  if (!operationsPresent) {
    addError(diags, msg::kPriorAttrsWithoutOperations, std::string(msg::kPriorAttrsWithoutOperations.detail), *first,
             file);
    return {true, std::move(diags)};
  }
  // With prior_attrs in use, `["create", "update"]` is an error while `["update", "delete"]`
  // passes. An empty list passes too, as it holds no create.
  const bool hasCreate = std::any_of(policy.Operations.begin(), policy.Operations.end(),
                                     [](const types::Operation& op) { return op.String() == types::kCreate; });
  if (hasCreate) {
    addError(diags, msg::kPriorAttrsWithCreate, std::string(msg::kPriorAttrsWithCreate.detail), *first, file);
  }
  return {true, std::move(diags)};
}

// Parses a single block without the duplicate test, recording and indexing of parseBlocks. The
// same holds for the two functions below.
std::pair<std::shared_ptr<runtime::ResourcePolicy>, qcf::Diagnostics> parseResourcePolicy(const qcf::Block& block,
                                                                                         const framework::File& file) {
  return parsePolicy<ResourceKind>(block, file);
}
std::pair<std::shared_ptr<runtime::ProviderPolicy>, qcf::Diagnostics> parseProviderPolicy(const qcf::Block& block,
                                                                                         const framework::File& file) {
  return parsePolicy<ProviderKind>(block, file);
}
std::pair<std::shared_ptr<runtime::ModulePolicy>, qcf::Diagnostics> parseModulePolicy(const qcf::Block& block,
                                                                                     const framework::File& file) {
  return parsePolicy<ModuleKind>(block, file);
}

// The Parse methods differ only in the Kind they pass, so a change to parseBlocks or parsePolicy
// reaches all three.
framework::ParseResult ResourcePolicyParser::Parse(const common::Context&, const framework::File& file,
                                                   PolicyFiles& data, const qcf::BodyPtr& body) {
  return parseBlocks<ResourceKind>(file, data, body);
}
framework::ParseResult ProviderPolicyParser::Parse(const common::Context&, const framework::File& file,
                                                   PolicyFiles& data, const qcf::BodyPtr& body) {
  return parseBlocks<ProviderKind>(file, data, body);
}
framework::ParseResult ModulePolicyParser::Parse(const common::Context&, const framework::File& file,
                                                 PolicyFiles& data, const qcf::BodyPtr& body) {
  return parseBlocks<ModuleKind>(file, data, body);
}

}  // namespace configs
