// The message texts and descriptions of the core:: functions, kept together as
// one table. Templates use %s and %q as common::Sprintf reads them.
#pragma once

#include <string_view>

namespace lang::msg {

// What is shown in place of a sensitive value, wherever a value would be shown.
inline constexpr std::string_view kSensitiveValue = "(sensitive value)";

// Timestamps.
inline constexpr std::string_view kTimeInvalid = "not a valid RFC3339 timestamp";
// The text found comes first and the text expected second. Both are quoted strings, so swapped
// arguments would still format and only mislead the reader.
inline constexpr std::string_view kTimeFoundWhereExpected =
    "not a valid RFC3339 timestamp: found %q where %q is expected";
// Takes one argument, the expected text, because at the end of the input there is nothing found to
// quote.
inline constexpr std::string_view kTimeEndWhereExpected =
    "not a valid RFC3339 timestamp: end of string where %q is expected";
inline constexpr std::string_view kTimeMissingT =
    "not a valid RFC3339 timestamp: missing required time introducer 'T'";
// The rejected text is quoted, while the second argument is put in bare and has to read as part of
// the sentence.
inline constexpr std::string_view kTimeCannotUse = "not a valid RFC3339 timestamp: cannot use %q as %s";
inline constexpr std::string_view kTimeEndBefore = "not a valid RFC3339 timestamp: end of string before %s";

// core::one
inline constexpr std::string_view kOneArg = "must be a list, set, or tuple value with either zero or one elements";
// core::one uses this when a length does not fit in 64 bits, so the argument is the number's own
// text and not an integer.
inline constexpr std::string_view kOneLength = "invalid collection length: %s";

// core::valuetostring
inline constexpr std::string_view kFormatValue = "failed to format value";  // wraps the encoder error
// core::valuetostring returns this as an ordinary known string when its whole argument is unknown.
inline constexpr std::string_view kUnknownText = "(unknown)";
inline constexpr std::string_view kNullText = "(null)";

// Versions.
inline constexpr std::string_view kInvalidVersion = "invalid version string %q: %s";
// Quotes the whole constraint argument before the parser's reason. When that argument is
// sensitive, its text is in the message until RedactSensitiveTexts replaces it.
inline constexpr std::string_view kInvalidConstraint = "invalid constraint expression %q: %s";

// core::tolist and core::toset
inline constexpr std::string_view kIncompatibleTuple = "incompatible tuple type for conversion: %s";
// The argument is a description of how the two types differ, not a type name as in kCannotConvert.
inline constexpr std::string_view kIncompatibleObject = "incompatible object type for conversion: %s";
// The type given comes first, the type wanted second. The text serves both the type check and a
// conversion that fails later on the value, and in both cases it shows types and never the value.
inline constexpr std::string_view kCannotConvert = "cannot convert %s to %s";

// Host callbacks.
inline constexpr std::string_view kMustBeObject = "must be an object, but was %s";
// Has no placeholder, so it can be used as it stands.
inline constexpr std::string_view kNoGetResources =
    "core::getresources is not available: no GetResources callback was registered";
inline constexpr std::string_view kNoGetDataSource =
    "core::getdatasource is not available: no GetDataSource callback was registered";

// HTTP requests. The "Get %q: ..." form names the request the way HTTP
// clients report their failures.
inline constexpr std::string_view kHttpFailed = "Get %q: %s";
inline constexpr std::string_view kHttpScheme = "unsupported protocol scheme %q";
// Starts with "parse" and not "Get", which tells a URL that cannot be read from a request that
// failed.
inline constexpr std::string_view kHttpBadURL = "parse %q: %s";
inline constexpr std::string_view kHttpBodyTooLarge = "response body is larger than the limit of %s bytes";
// Unknown and null headers have separate texts, so a policy author can tell a value not yet
// decided from one that is absent.
inline constexpr std::string_view kHttpHeaderUnknown = "header %q has no known value";
inline constexpr std::string_view kHttpHeaderNull = "header %q is null";
// Here the quoted text is the rejected name itself.
inline constexpr std::string_view kHttpHeaderName = "invalid header field name %q";
// The placeholder is for the header's name. The rejected value is left out, as headers often carry
// credentials.
inline constexpr std::string_view kHttpHeaderValue = "invalid header field value for %q";

// Span names and attribute keys.
inline constexpr std::string_view kSpanGetResources = "policy.callback.get_resources";
// Span names and attribute keys are matched as exact text by whatever reads the traces, so
// renaming one breaks existing queries.
inline constexpr std::string_view kSpanGetDataSource = "policy.callback.get_datasource";
inline constexpr std::string_view kSpanHttpRequest = "policy.callback.http_request";
inline constexpr std::string_view kAttrResourceType = "policy.callback.resource_type";
inline constexpr std::string_view kAttrDataSourceType = "policy.callback.datasource_type";
// This is the standard OpenTelemetry key, which is why it lacks the policy.callback prefix of the
// other attributes.
inline constexpr std::string_view kAttrHttpMethod = "http.request.method";
// Instrumentation scope of the spans opened by this namespace.
inline constexpr std::string_view kTracerScope = "zvpolicy/lang";

// Descriptions.
inline constexpr std::string_view kDescValueToString =
    "Convert any value to a string. Primitives are rendered directly; complex types (objects, lists, maps, "
    "sets, tuples) are encoded as indented JSON. Unknown leaves render as (unknown) and null leaves as (null).";
inline constexpr std::string_view kDescValueToStringParam = "The value to convert to string.";
inline constexpr std::string_view kDescRegexMatch =
    "Match string against regex pattern. Returns true if the string matches the pattern, false otherwise.";
inline constexpr std::string_view kDescRegexMatchStr = "The string to match";
inline constexpr std::string_view kDescRegexMatchPattern = "The regex pattern to match against";
// The three numbers are a promise to policy authors, who may compare the result with them
// directly.
inline constexpr std::string_view kDescSemverCmp =
    "Compare two semantic versions. Returns -1 if version_a < version_b, 0 if equal, 1 if version_a > "
    "version_b.";
inline constexpr std::string_view kDescSemverCmpA = "The first version to compare";
inline constexpr std::string_view kDescSemverCmpB = "The second version to compare";
// core::semverconstraint has no branch of its own for the two cases described: it hands the text
// to the constraint parser either way.
inline constexpr std::string_view kDescSemverConstraint =
    "Check if a version matches a constraint. If the second parameter contains constraint operators (>, <, "
    ">=, <=, ~>, !=), it performs constraint checking. Otherwise, it performs equality checking. Returns true "
    "if the version satisfies the constraint or equals the other version, false otherwise.";
inline constexpr std::string_view kDescSemverConstraintVersion = "The version to check";
inline constexpr std::string_view kDescSemverConstraintConstraint = "Constraint expression";
inline constexpr std::string_view kDescGetResources = "Get matching resources from the current Zorvane configuration.";
inline constexpr std::string_view kDescGetResourcesType = "The type of resources to retrieve.";
inline constexpr std::string_view kDescGetResourcesAttrs =
    "The set of attributes that must match for a resource to be returned.";
inline constexpr std::string_view kDescGetDataSource = "Get a data source using the current Zorvane provider.";
inline constexpr std::string_view kDescGetDataSourceType = "The type of data source to retrieve.";
inline constexpr std::string_view kDescGetDataSourceAttrs = "The set of attributes for the data source.";
// The three attribute names are part of what policies rely on, so a change to the result has to be
// made here too.
inline constexpr std::string_view kDescHttpRequest =
    "Make an HTTP GET request to the URL and return its status, statusCode and body.";
inline constexpr std::string_view kDescHttpUrl = "The URL to make the HTTP request.";
inline constexpr std::string_view kDescHttpHeaders = "Optional HTTP headers to include with the request.";

}  // namespace lang::msg
