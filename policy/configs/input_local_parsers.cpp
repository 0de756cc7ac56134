/*
 * Turns `input` and `locals` blocks into graph nodes and reports policy locals that collide with
 * set-level ones. Both parsers pull their own blocks out of the body with PartialContent and pass
 * the remainder on in the result. The names they accept go into the PolicyFile record that
 * data.Get(file) returns, and a repeated name found there becomes an error instead of a node. The
 * validator reads the same record later, together with the PolicyLocals list that the policy block
 * parsers fill, so it has to run after all of them.
 */
#include "policy/configs/input_local_parsers.h"

#include <set>

#include "common/textfmt.h"
#include "policy/configs/messages.h"
#include "policy/configs/report.h"
#include "policy/diagnostics/builder.h"
#include "policy/runtime/input_expression.h"
#include "qcf/decode.h"
#include "value/marks.h"

namespace configs {
namespace {

using detail::addError;

// The one label is required here because parseInput reads Labels[0] without checking.
const qcf::BodySchema kInputBlocks{{}, {{"input", {"name"}}}};
const qcf::BodySchema kInputSchema{
    {{"type", true}, {"default", false}, {"nullable", false}, {"description", false}, {"sensitive", false}}, {}};
const qcf::BodySchema kLocalsBlocks{{}, {{"locals", {}}}};

// Null when the attribute is absent. The pointer refers into the content, so it must not outlive
// it.
const qcf::ExpressionPtr* attribute(const qcf::BodyContent& content, const char* name) {
  auto it = content.Attributes.find(name);
  return it == content.Attributes.end() ? nullptr : &it->second->Expr;
}

// The node comes back even when there are diagnostics. `type` and `default` are kept as
// expressions, while `nullable` and `sensitive` are decoded at once into the node's flags.
std::pair<std::shared_ptr<runtime::InputExpression>, qcf::Diagnostics> parseInput(const qcf::Block& block,
                                                                                  const framework::File& file,
                                                                                  const lang::InputResolver& resolver) {
  auto [content, diags] = block.Body->Content(kInputSchema);
  auto node = std::make_shared<runtime::InputExpression>();
  node->Address = addrs::Input{block.Labels[0]}.Absolute(file);
  node->Range = block.DefRange;
  if (auto e = attribute(content, "type")) node->Type = *e;
  if (auto e = attribute(content, "default")) node->Default = *e;
  if (auto e = attribute(content, "nullable")) diags.Extend(qcfdecode::DecodeExpression(*e, nullptr, &node->Nullable));
  if (auto e = attribute(content, "sensitive")) diags.Extend(qcfdecode::DecodeExpression(*e, nullptr, &node->Sensitive));
  // PrepareInput runs on the node itself, so it comes after the type, default and flags are filled
  // in. If nothing resolves for the name, Value is left as the node was constructed.
  if (lang::InputPtr input = resolver.Resolve(node->Address.Input.Name)) {
    auto [v, prepDiags] = node->PrepareInput(input.get());
    diags.Extend(prepDiags);
    node->Value = std::move(v);
  }
  return {std::move(node), std::move(diags)};
}

// Shared body of the three parseLocals variants, which differ only in the address makeAddress
// builds. Each attribute of the block becomes one local with its expression unevaluated; repeated
// names are left for the callers to detect, since they hold the maps that span several blocks.
template <typename Policy, typename MakeAddress>
ParsedLocals parseLocalsWith(const qcf::Block& block, MakeAddress&& makeAddress) {
  auto [attrs, diags] = block.Body->JustAttributes();
  std::vector<std::shared_ptr<runtime::LocalExpression>> out;
  out.reserve(attrs.size());
  for (const auto& [name, attr] : attrs) {
    auto local = std::make_shared<runtime::LocalExpression>();
    local->Address = makeAddress(addrs::Local{name});
    // The range covers the name, so duplicate and shadowing errors point at the name itself.
    local->Range = attr->NameRange;
    local->Expression = attr->Expr;
    out.push_back(std::move(local));
  }
  return {std::move(out), std::move(diags)};
}

}  // namespace

// The lambda can capture by reference because parseLocalsWith calls it only before returning.
ParsedLocals parseLocals(const qcf::Block& block, const framework::File& file,
                         std::shared_ptr<const addrs::ResourcePolicy> resourcePolicy) {
  return parseLocalsWith<addrs::ResourcePolicy>(
      block, [&](const addrs::Local& l) { return l.Absolute(file, resourcePolicy); });
}
ParsedLocals parseLocalsForProvider(const qcf::Block& block, const framework::File& file,
                                    std::shared_ptr<const addrs::ProviderPolicy> providerPolicy) {
  return parseLocalsWith<addrs::ProviderPolicy>(
      block, [&](const addrs::Local& l) { return l.AbsoluteForProvider(file, providerPolicy); });
}
ParsedLocals parseLocalsForModule(const qcf::Block& block, const framework::File& file,
                                  std::shared_ptr<const addrs::ModulePolicy> modulePolicy) {
  return parseLocalsWith<addrs::ModulePolicy>(
      block, [&](const addrs::Local& l) { return l.AbsoluteForModule(file, modulePolicy); });
}

framework::ParseResult InputParser::Parse(const common::Context&, const framework::File& file, PolicyFiles& data,
                                          const qcf::BodyPtr& body) {
  PolicyFile& record = data.Get(file);
  qcf::PartialContentResult partial = body->PartialContent(kInputBlocks);
  framework::ParseResult out{{}, partial.Remain, std::move(partial.Diags)};
  if (partial.Content.Blocks.empty()) return out;

  // Set inputs are looked up by the file's policy set directory; a set without any gives the
  // resolver a null pointer beside the global inputs. The resolver is handed pointers into data,
  // so it stays local to this call.
  auto setInputs = data.PolicySetInputs.find(file.PolicySetDirPath);
  const lang::InputResolver resolver = lang::NewStandardInputResolverWithGlobalInputs(
      setInputs == data.PolicySetInputs.end() ? nullptr : &setInputs->second, &data.Inputs);
  std::set<std::string, std::less<>> sensitive;
  if (auto it = data.PolicySetSensitiveVariables.find(file.PolicySetDirPath);
      it != data.PolicySetSensitiveVariables.end()) {
    sensitive.insert(it->second.begin(), it->second.end());
  }

  for (const auto& block : partial.Content.Blocks) {
    auto [node, diags] = parseInput(*block, file, resolver);
    out.Diags.Extend(diags);
    if (!node) continue;
    const addrs::Input& name = node->Address.Input;
    // The set's list can only add sensitivity: `sensitive = false` in the block is overridden when
    // the name is listed, but an unlisted name keeps what its block says. The value was already
    // prepared with the block's own flag, so the mark has to be added here as well, unless the
    // value is empty or already marked.
    if (sensitive.contains(name.Name)) {
      node->Sensitive = true;
      if (!node->Value.IsEmpty() && !node->Value.HasMark(value::Mark::Sensitive())) {
        node->Value = node->Value.Mark(value::Mark::Sensitive());
      }
    }
    // The first declaration wins; a later one yields an error at its own place and no node.
    if (auto it = record.Inputs.find(name); it != record.Inputs.end()) {
      addError(out.Diags, msg::kDuplicateInput,
               common::Sprintf(msg::kDuplicateInput.detail, name.String(), it->second.String()), block->DefRange, file);
      continue;
    }
    record.Inputs.emplace(name, block->DefRange);
    std::string key = node->Address.String();
    out.Nodes.emplace_back(std::move(key), framework::Node{std::move(node), {}, {}, block->DefRange});
  }
  return out;
}

framework::ParseResult LocalParser::Parse(const common::Context&, const framework::File& file, PolicyFiles& data,
                                          const qcf::BodyPtr& body) {
  PolicyFile& record = data.Get(file);
  qcf::PartialContentResult partial = body->PartialContent(kLocalsBlocks);
  framework::ParseResult out{{}, partial.Remain, std::move(partial.Diags)};
  for (const auto& block : partial.Content.Blocks) {
    // A null policy makes these set-level locals.
    auto [locals, diags] = parseLocals(*block, file, nullptr);
    out.Diags.Extend(diags);
    for (auto& local : locals) {
      // Parents are resolved before the duplicate test, so reference errors in a repeated local
      // are still reported.
      auto [parents, parentDiags] = local->Parents();
      out.Diags.Extend(parentDiags);
      const addrs::Local& name = local->Address.Local;
      if (auto it = record.Locals.find(name); it != record.Locals.end()) {
        addError(out.Diags, msg::kDuplicateLocal,
                 common::Sprintf(msg::kDuplicateLocal.detail, name.String(), it->second.String()), local->Range, file);
        continue;
      }
      record.Locals.emplace(name, local->Range);
      std::string key = local->Address.String();
      // Copied out first because the braced initializer below runs left to right and has already
      // moved `local` away when it reaches `source`.
      qcf::Range source = local->Range;
      out.Nodes.emplace_back(std::move(key), framework::Node{std::move(local), std::move(parents), {}, source});
    }
  }
  return out;
}

// Each policy local is looked up in the set-level Locals of its own record. The error sits on the
// policy local and cites the set-level one: if two policies both define `region` and so does a
// top-level block, two errors result.
qcf::Diagnostics LocalShadowingValidator::Validate(const PolicyFiles& data) {
  qcf::Diagnostics diags;
  for (const auto& [dir, record] : data.Files) {
    for (const PolicyLocal& p : record->PolicyLocals) {
      auto it = record->Locals.find(p.Local);
      if (it == record->Locals.end()) continue;
      addError(diags, msg::kShadowedLocal,
               common::Sprintf(msg::kShadowedLocal.detail, p.Local.String(), it->second.String()), p.Range, p.File);
    }
  }
  return diags;
}

}  // namespace configs
