// The texts of evaluation: diagnostics of scopes, inputs, filters and enforce
// blocks, node errors, span names and keys. Kept together as one table.
#pragma once

#include <string_view>

namespace runtime::evalmsg {

// Scopes.
inline constexpr std::string_view kInvalidReference = "Invalid reference";
// The placeholder takes the reference's printed form, so a missing local `y` reads "Reference
// local.y does not exist." Tests compare the finished text, so rewording it means changing them
// too.
inline constexpr std::string_view kReferenceMissing = "Reference %s does not exist.";
// The summary for a value that was computed but could not be converted to the wanted type, such as
// the number 5 where a bool is needed. Errors raised while the expression runs keep their own
// summaries.
inline constexpr std::string_view kUnableToEvaluate = "Unable to evaluate expression";
// The placeholder receives the conversion's error text.
inline constexpr std::string_view kUnableToEvaluateDetail = "Expression evaluation failed: %s";
// Passed to an abort and not put in a diagnostic: it is reached only when a reference is none of
// the kinds that evaluation handles.
inline constexpr std::string_view kUnrecognizedReference = "unrecognized reference type";
// Takes the plugin name, then the function name, so function `f` of plugin `p` is entered in the
// table as `plugin::p::f`. The result is a lookup key and not just display text: changing the
// format changes how expressions must call plugin functions.
inline constexpr std::string_view kPluginFunctionName = "plugin::%s::%s";

// Locals.
inline constexpr std::string_view kUnwrappedPolicyLocal =
    "policy-scoped LocalExpression %q was added to the graph without a PolicyScope wrapper";

// Filters.
inline constexpr std::string_view kInvalidFilter = "Invalid filter";
// Null and unknown have separate texts: null is a wrong answer from the filter, while unknown may
// still settle once values are known.
inline constexpr std::string_view kInvalidFilterDetail = "The filter evaluated to null, but should evaluate to a boolean.";
inline constexpr std::string_view kUnknownFilter = "Unknown filter";
inline constexpr std::string_view kUnknownFilterDetail =
    "The filter evaluated to unknown. The policy could still fail this filter once all values are known.";

// Enforce blocks.
inline constexpr std::string_view kInvalidLevel = "Invalid enforcement level";
// Adjacent literals are joined as they stand, so the space that ends the first part is needed;
// without it the text would read "or`mandatory`".
inline constexpr std::string_view kInvalidLevelDetail =
    "The enforcement level must be a string, and should be either `advisory` `mandatory_overridable` or "
    "`mandatory`.";
inline constexpr std::string_view kInvalidCondition = "Invalid condition";
// Worded like the filter's null detail, but a separate constant, so a change to one does not carry
// over to the other.
inline constexpr std::string_view kInvalidConditionDetail =
    "The condition evaluated to null, but should evaluate to a boolean.";
inline constexpr std::string_view kUnknownCondition = "Unknown condition";
// Differs from the unknown filter's detail only in naming the condition, so keep the two in step
// when rewording.
inline constexpr std::string_view kUnknownConditionDetail =
    "The condition evaluated to unknown. The policy could still fail this condition once all values are known.";
inline constexpr std::string_view kDeferred = "Policy evaluation deferred";
// This detail and the module one below differ only in their first word. In both, the first part
// must end in a space to join the second correctly.
inline constexpr std::string_view kProviderDeferredDetail =
    "Provider attributes are not yet known at this stage. This policy will be re-evaluated once attribute values "
    "are resolved in a later stage.";
inline constexpr std::string_view kModuleDeferredDetail =
    "Module attributes are not yet known at this stage. This policy will be re-evaluated once attribute values "
    "are resolved in a later stage.";
inline constexpr std::string_view kInvalidErrorMessage = "Invalid error message";
// Error and info messages each have a null text and an unknown text, four pairs of summary and
// detail in all.
inline constexpr std::string_view kInvalidErrorMessageDetail = "The error message evaluated to null.";
inline constexpr std::string_view kUnknownErrorMessage = "Unknown error message";
inline constexpr std::string_view kUnknownErrorMessageDetail = "The error message evaluated to unknown.";
// Stands without a fixed detail in this table, unlike the summaries around it.
inline constexpr std::string_view kConditionNotMet = "Condition not met";
inline constexpr std::string_view kInvalidInfoMessage = "Invalid info message";
inline constexpr std::string_view kInvalidInfoMessageDetail = "The info message evaluated to null.";
inline constexpr std::string_view kUnknownInfoMessage = "Unknown info message";
inline constexpr std::string_view kUnknownInfoMessageDetail = "The info message evaluated to unknown.";

// System entries.
inline constexpr std::string_view kSystemFile = "system.file";
inline constexpr std::string_view kSystemError = "system.error";

// Span attribute keys and values.
inline constexpr std::string_view kAttrNodeAddress = "policy.node.address";
// Keys are dotted paths grouped by subject. Anything that reads spans matches them literally, so
// renaming one silently breaks such readers.
inline constexpr std::string_view kAttrNodeKindShort = "policy.node.kind.short";
inline constexpr std::string_view kAttrInputName = "policy.input.name";
inline constexpr std::string_view kAttrInputNullable = "policy.input.nullable";
inline constexpr std::string_view kAttrInputSensitive = "policy.input.sensitive";
inline constexpr std::string_view kAttrInputTypeSource = "policy.input.type.source";
inline constexpr std::string_view kAttrInputDefaultSource = "policy.input.default.source";
inline constexpr std::string_view kAttrLocalName = "policy.local.name";
inline constexpr std::string_view kAttrLocalScope = "policy.local.scope";
inline constexpr std::string_view kAttrLocalExpressionSource = "policy.local.expression.source";
inline constexpr std::string_view kAttrLocalResult = "policy.local.result";
inline constexpr std::string_view kAttrLocalDiagnosticsCount = "policy.local.diagnostics.count";
inline constexpr std::string_view kAttrPolicyKind = "policy.kind";
inline constexpr std::string_view kAttrPolicyName = "policy.name";
// Has `policy` twice, unlike the kind and name keys above it; the spelling is part of the key.
inline constexpr std::string_view kAttrPolicyAddress = "policy.policy.address";
inline constexpr std::string_view kAttrFilterSource = "policy.filter.expression.source";
inline constexpr std::string_view kAttrFilterResult = "policy.filter.result";
inline constexpr std::string_view kAttrFilterDiagnosticsCount = "policy.filter.diagnostics.count";
inline constexpr std::string_view kAttrConditionSource = "policy.enforce.condition.source";
// The kinds are short lowercase words. `input` and `local` are also the prefixes of printed
// references, but those are spelled out separately in the address types, so changing one side
// leaves the other as it was.
inline constexpr std::string_view kKindInput = "input";
inline constexpr std::string_view kKindLocal = "local";
inline constexpr std::string_view kKindFilter = "filter";
inline constexpr std::string_view kKindEnforce = "enforce";
inline constexpr std::string_view kKindCommit = "commit";
inline constexpr std::string_view kScopeFile = "file";

}  // namespace runtime::evalmsg
