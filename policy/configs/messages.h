// The diagnostic texts of the block parsers, the provider requirements and the
// local-shadowing check, kept together as one table.
#pragma once

#include <string_view>

namespace configs::msg {

// One diagnostic: a short title and a longer explanation. Where the detail holds placeholders, the
// caller fills them through common::Sprintf, so their number and order must match the arguments at
// each call. The views point at string literals, which live as long as the program.
struct Text {
  std::string_view summary;
  std::string_view detail;
};

// The policy block.
inline constexpr Text kMultiplePolicyBlocks{"Multiple policy blocks", "Found multiple policy blocks, expected exactly one."};
inline constexpr Text kDuplicateZorvaneConfig{"Duplicate zorvane_config block",
                                              "A zorvane_config block is already defined at %s."};
inline constexpr Text kDuplicatePlugins{"Duplicate plugins block",
                                        "A plugins block is already defined in this file at %s."};

// required_providers entries.
inline constexpr Text kInvalidProviderEntry{"Invalid required_providers entry",
                                            "Provider %q must be an object with a source and an optional version."};
// Adjacent literals join without a separator, so the space that ends each piece is needed.
inline constexpr Text kMissingProviderSource{
    "Missing provider source",
    "Provider %q must set a source, for example source = \"mellowfen/aws\". Policies match providers by source "
    "address."};
// A missing, a non-string and an empty source each have their own detail, though the missing and
// empty cases share a summary.
inline constexpr Text kProviderSourceNotString{
    "Invalid provider source", "Provider %q must set source to a string, for example source = \"mellowfen/aws\"."};
inline constexpr Text kEmptyProviderSource{
    "Missing provider source", "Provider %q must set a non-empty source, for example source = \"mellowfen/aws\"."};
// Takes the provider, the source and the reason, in that order.
inline constexpr Text kInvalidProviderSource{"Invalid provider source", "Provider %q has an invalid source %q: %s."};
inline constexpr Text kProviderVersionNotString{
    "Invalid provider version constraint",
    "Provider %q must set version to a string, for example version = \">= 5.0.0, < 6.0.0\"."};
inline constexpr Text kInvalidProviderVersion{"Invalid provider version constraint",
                                              "Provider %q has an invalid version constraint %q: %s."};
// The namespace a bare provider type stands for.
inline constexpr std::string_view kDefaultProviderNamespace = "mellowfen";

// Constraints across policy sets.
inline constexpr std::string_view kConflictingConstraints = "Conflicting provider version constraints";
// The detail is built from pieces: this head, one line per constraint, then the tail. Every later
// piece starts with its own newline, so they join with no separator.
inline constexpr std::string_view kConflictingConstraintsHead =
    "Provider %q is required with version constraints that no single version can satisfy:";
// Takes a file, an integer line and the constraint, as in `main:3: >= 5.0.0`; the variant below
// has no position.
inline constexpr std::string_view kConflictingConstraintsFileLine = "\n  - %s:%d: %s";
inline constexpr std::string_view kConflictingConstraintsLine = "\n  - %s";
inline constexpr std::string_view kConflictingConstraintsTail =
    "\nReconcile the required_providers constraints so their version ranges overlap.";

// Inputs and locals.
inline constexpr Text kDuplicateInput{"Duplicate input block", "The input block %q is already defined at %s."};
// Serves both repeated set-level locals and names repeated inside one policy.
inline constexpr Text kDuplicateLocal{"Duplicate local expression", "The local expression %q is already defined at %s."};
// Shares its summary with kDuplicateLocal, so only the detail tells the two apart.
inline constexpr Text kShadowedLocal{
    "Duplicate local expression",
    "The policy-scoped local %q conflicts with a policy set level local already defined at %s."};

// Policy blocks.
inline constexpr Text kDuplicateResourcePolicy{"Duplicate resource policy block",
                                               "The resource block \"%s.%s\" is already defined at %s."};
inline constexpr Text kDuplicateProviderPolicy{"Duplicate provider policy block",
                                               "The provider block \"%s.%s\" is already defined at %s."};
// Two placeholders, against three for resources and providers, so ModuleKind::duplicateDetail
// passes only source and range.
inline constexpr Text kDuplicateModulePolicy{"Duplicate module policy block",
                                             "The module policy block \"%s\" is already defined at %s."};
// This detail and the next are used without Sprintf, so a placeholder added here would be shown as
// it stands.
inline constexpr Text kPriorAttrsWithCreate{
    "`prior_attrs` cannot be used when `operations` includes `create`",
    "The `prior_attrs` value has no prior state during a `create` operation. Remove `create` from `operations`, or "
    "remove the `prior_attrs` reference."};
// Reported instead of kPriorAttrsWithCreate, not beside it, because validatePriorAttrsUsage
// returns as soon as it finds `operations` missing.
inline constexpr Text kPriorAttrsWithoutOperations{
    "Missing `operations` for `prior_attrs` reference",
    "The `prior_attrs` value is only available during `update` and `delete` lifecycle operations. Add an "
    "`operations` attribute to the `resource_policy` block that lists only `update` and/or `delete` to make the "
    "intent explicit."};

}  // namespace configs::msg
