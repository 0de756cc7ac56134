/*
 * Turns the policy block of a file into entries on the record shared by its policy set, collecting
 * problems as diagnostics instead of stopping at the first. Parse hands each accepted inner block
 * to the helper for its type and stores what comes back; required providers go through a further
 * merge, because several blocks and files can name the same provider. That merge compares
 * normalised source addresses, so different spellings of one address end in one entry. Since
 * results accumulate on the shared record, the order in which files are parsed decides which entry
 * is first and which is a duplicate.
 */
#include "policy/configs/policy_parser.h"

#include <algorithm>
#include <vector>

#include "common/textfmt.h"
#include "policy/configs/messages.h"
#include "policy/configs/report.h"
#include "policy/configs/versions/constraint.h"
#include "policy/diagnostics/builder.h"
#include "qcf/decode.h"

namespace configs {
namespace {

using detail::addError;

// One entry of a plugins block: { source = "..." }.
struct pluginSource {
  std::string source;
};

}  // namespace
}  // namespace configs

// The specialisation has to sit in a namespace enclosing qcfdecode and appear before parsePlugins
// uses it, so configs is closed above and opened again below.
template <>
struct qcfdecode::Target<configs::pluginSource> {
  static value::Type Type() { return value::Type::Object({{"source", value::Type::String()}}); }
  static common::Status Store(const value::Value& v, configs::pluginSource* out) {
    // An attribute can be read from a real object alone, so unknown and null values end here as an
    // error status.
    if (!v.IsKnown() || v.IsNull()) return common::Status::Error("a known object value is required");
    return Target<std::string>::Store(v.Unmarked().GetAttr("source"), &out->source);
  }
};

namespace configs {
namespace {

// An empty text counts as blank too, since the search then finds nothing.
bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

std::pair<std::optional<ZorvaneConfig>, qcf::Diagnostics> parseZorvaneConfig(const qcf::Block& block) {
  ZorvaneConfig config{block.DefRange, {}};
  auto [content, diags] = block.Body->Content(qcf::BodySchema{{{"required_version", false}}, {}});
  // The attribute is optional: when it is missing, ZorvaneVersion stays empty and the block still
  // counts as the set's one zorvane_config.
  if (auto it = content.Attributes.find("required_version"); it != content.Attributes.end()) {
    diags.Extend(qcfdecode::DecodeExpression(it->second->Expr, nullptr, &config.ZorvaneVersion));
  }
  return {std::move(config), std::move(diags)};
}

// FilePath is left empty here and filled in by Parse, which knows the file. A name is stored even
// when its source fails to decode; the failure itself travels in the returned diagnostics.
std::pair<Plugins, qcf::Diagnostics> parsePlugins(const qcf::Block& block) {
  Plugins plugins{block.DefRange, {}, {}};
  auto [attrs, diags] = block.Body->JustAttributes();
  for (const auto& [name, attr] : attrs) {
    pluginSource decoded;
    diags.Extend(qcfdecode::DecodeExpression(attr->Expr, nullptr, &decoded));
    plugins.Sources[name] = std::move(decoded.source);
  }
  return {std::move(plugins), std::move(diags)};
}

// The required_providers entries of one block, by local name.
std::pair<std::map<std::string, RequiredProvider>, qcf::Diagnostics> parseRequiredProviders(
    const qcf::Block& block, const framework::File& file) {
  // A bad entry is reported and left out while the remaining ones are still read, so one mistake
  // does not hide the others.
  std::map<std::string, RequiredProvider> out;
  auto [attrs, diags] = block.Body->JustAttributes();
  for (const auto& [name, attr] : attrs) {
    const qcf::Range& rng = attr->Range;
    auto [raw, valDiags] = attr->Expr->Value(nullptr);
    diags.Extend(valDiags);
    if (valDiags.HasErrors()) continue;
    const value::Value v = raw.Unmarked();
    if (!v.Type().IsObjectType()) {
      addError(diags, msg::kInvalidProviderEntry, common::Sprintf(msg::kInvalidProviderEntry.detail, name), rng, file);
      continue;
    }
    if (!v.Type().HasAttribute("source")) {
      addError(diags, msg::kMissingProviderSource, common::Sprintf(msg::kMissingProviderSource.detail, name), rng,
               file);
      continue;
    }
    // An unknown object holds no attribute values to read.
    const value::Value source = v.IsKnown() && !v.IsNull() ? v.GetAttr("source").Unmarked() : value::DynamicVal();
    // This also catches an unknown or null object, which was replaced above by the dynamic value.
    // Past this point v is known and not null, so its version can be read directly.
    if (!source.IsKnown() || source.IsNull() || !source.Type().IsString()) {
      addError(diags, msg::kProviderSourceNotString, common::Sprintf(msg::kProviderSourceNotString.detail, name), rng,
               file);
      continue;
    }
    const std::string& sourceText = source.AsString();
    if (sourceText.empty()) {
      addError(diags, msg::kEmptyProviderSource, common::Sprintf(msg::kEmptyProviderSource.detail, name), rng, file);
      continue;
    }
    // Parsed here just to validate: the text is stored as written, and the merge normalises it
    // when comparing.
    if (auto parsed = ParseProviderSource(sourceText); !parsed.ok()) {
      addError(diags, msg::kInvalidProviderSource,
               common::Sprintf(msg::kInvalidProviderSource.detail, name, sourceText, parsed.status().message()), rng,
               file);
      continue;
    }
    std::string versionText;
    if (v.Type().HasAttribute("version")) {
      const value::Value version = v.GetAttr("version").Unmarked();
      // Null and absent versions both mean no constraint, while an unknown one is an error since
      // its text cannot be checked.
      if (!version.IsKnown() || (!version.IsNull() && !version.Type().IsString())) {
        addError(diags, msg::kProviderVersionNotString,
                 common::Sprintf(msg::kProviderVersionNotString.detail, name), rng, file);
        continue;
      }
      if (!version.IsNull()) {
        versionText = version.AsString();
        if (!versionText.empty()) {
          if (auto c = NewConstraint(versionText); !c.ok()) {
            addError(diags, msg::kInvalidProviderVersion,
                     common::Sprintf(msg::kInvalidProviderVersion.detail, name, versionText, c.status().message()),
                     rng, file);
            continue;
          }
        }
      }
    }
    // The constraint list gets an item even when the version is empty; it keeps this entry's own
    // text and range after Version has been joined with others.
    out[name] = RequiredProvider{sourceText, versionText, rng, {name}, {{versionText, rng}}};
  }
  return {std::move(out), std::move(diags)};
}

// Finds the target by source address, not by local name. For example, entries "a" and "b" with one
// source and versions ">= 1.0" and "< 2.0" become a single entry under "a" with version ">= 1.0, <
// 2.0" and local names a and b. The source text and range of the first entry stay.
void mergeRequiredProviders(std::map<std::string, RequiredProvider>& dst, std::map<std::string, RequiredProvider> src) {
  // std::map iterates its names in ascending byte order already.
  for (auto& [name, entry] : src) {
    const auto& source = entry.Source;  // Clang 14 cannot capture a structured binding
    auto same = std::find_if(dst.begin(), dst.end(),
                             [&](const auto& kv) { return sameProviderSource(kv.second.Source, source); });
    if (same == dst.end()) {
      // emplace leaves a taken name unchanged and would drop the newcomer, hence the other key.
      const std::string key = dst.contains(name) ? providerSourceKey(entry.Source) : name;
      dst.emplace(key, std::move(entry));
      continue;
    }
    RequiredProvider& existing = same->second;
    existing.Version = intersectConstraints(existing.Version, entry.Version);
    existing.Constraints.insert(existing.Constraints.end(), entry.Constraints.begin(), entry.Constraints.end());
    for (auto& local : entry.LocalNames) {
      // Two files may use the same local name for the same provider, so it is added once.
      if (std::find(existing.LocalNames.begin(), existing.LocalNames.end(), local) == existing.LocalNames.end()) {
        existing.LocalNames.push_back(std::move(local));
      }
    }
    // Appending can break the ascending order that LocalNames promises, for example when a second
    // file adds "a" after "b".
    std::sort(existing.LocalNames.begin(), existing.LocalNames.end());
  }
}

}  // namespace

common::Result<Provider> NormalizeProviderSource(std::string_view source) {
  ASSIGN_OR_RETURN(Provider p, ParseProviderSource(source));
  // Without this step a bare type and its fully written address would compare as different
  // providers and escape the merge.
  if (p.Namespace == kUnknownProviderNamespace) {
    p.Namespace = std::string(msg::kDefaultProviderNamespace);
    p.Hostname = std::string(kDefaultProviderRegistryHost);
  }
  return p;
}

bool sameProviderSource(std::string_view a, std::string_view b) {
  auto pa = NormalizeProviderSource(a);
  auto pb = NormalizeProviderSource(b);
  if (pa.ok() && pb.ok()) return *pa == *pb;
  return a == b;
}

std::string providerSourceKey(std::string_view source) {
  auto p = NormalizeProviderSource(source);
  return p.ok() ? p->String() : std::string(source);
}

std::string intersectConstraints(const std::string& a, const std::string& b) {
  // A blank side must not be joined: ">= 1.0" with an empty text would give ">= 1.0, ", whose last
  // term NewConstraint rejects as malformed. Two blank sides return b, itself blank.
  if (blank(a)) return b;
  if (!blank(b)) return a + ", " + b;
  return a;
}

framework::ParseResult PolicyParser::Parse(const common::Context&, const framework::File& file, PolicyFiles& data,
                                           const qcf::BodyPtr& body) {
  // Fetched before looking for blocks, so a file without a policy block still creates its set's
  // record, and with it the enforcement level if it is the first.
  PolicyFile& record = data.Get(file);
  qcf::PartialContentResult partial = body->PartialContent(qcf::BodySchema{{}, {{"policy", {}}}});
  framework::ParseResult out{{}, partial.Remain, std::move(partial.Diags)};
  const qcf::Blocks& blocks = partial.Content.Blocks;
  if (blocks.empty()) return out;
  // With two or more blocks none is read, and the error points at the first.
  if (blocks.size() > 1) {
    addError(out.Diags, msg::kMultiplePolicyBlocks, std::string(msg::kMultiplePolicyBlocks.detail),
             blocks.front()->DefRange, file);
    return out;
  }

  static const qcf::BodySchema kPolicySchema{{}, {{"plugins", {}}, {"zorvane_config", {}}, {"required_providers", {}}}};
  auto [content, contentDiags] = blocks.front()->Body->Content(kPolicySchema);
  out.Diags.Extend(contentDiags);
  Policy& policy = record.Policy;
  for (const auto& block : content.Blocks) {
    if (block->Type == "zorvane_config") {
      // The record belongs to the whole set, so a second block is a duplicate even when it comes
      // from another file; the first one stays.
      if (policy.ZorvaneConfig) {
        addError(out.Diags, msg::kDuplicateZorvaneConfig,
                 common::Sprintf(msg::kDuplicateZorvaneConfig.detail, policy.ZorvaneConfig->Range.String()),
                 block->DefRange, file);
        continue;
      }
      auto [config, diags] = parseZorvaneConfig(*block);
      out.Diags.Extend(diags);
      if (config) policy.ZorvaneConfig = std::move(config);
    } else if (block->Type == "required_providers") {
      auto [entries, diags] = parseRequiredProviders(*block, file);
      out.Diags.Extend(diags);
      // Entries that passed are merged even when others in the block failed.
      mergeRequiredProviders(policy.RequiredProviders, std::move(entries));
    } else if (block->Type == "plugins") {
      // Plugins are keyed by file path: two files of a set may each have a block, two blocks in
      // one file may not.
      if (auto it = policy.Plugins.find(file.Path); it != policy.Plugins.end()) {
        addError(out.Diags, msg::kDuplicatePlugins,
                 common::Sprintf(msg::kDuplicatePlugins.detail, it->second.Range.String()), block->DefRange, file);
        continue;
      }
      auto [plugins, diags] = parsePlugins(*block);
      out.Diags.Extend(diags);
      plugins.FilePath = file.Path;
      policy.Plugins.emplace(file.Path, std::move(plugins));
    }
  }
  return out;
}

}  // namespace configs
