// The diagnostic texts of the JSON syntax (parser, body decoding, expression
// evaluation, file reading), kept together as one table.
#pragma once

#include <string_view>

namespace qcfjson::msg {

// One diagnostic's two texts. Where a detail contains %q, %s or %d it is a format for
// common::Sprintf, and the arguments must match its verbs in number and order. The views point at
// string literals, so they stay valid for the whole run. The tests compare many of these texts
// word for word, so a change of wording has to be made there too.
struct Text {
  std::string_view summary;
  std::string_view detail;
};

// Files and the root value.
inline constexpr Text kRootNotObject{
    "Root value must be object",
    "The root value in a JSON-based configuration must be either a JSON object or a JSON array of objects."};
inline constexpr Text kFailedOpen{"Failed to open file", "The file %q could not be opened."};
inline constexpr Text kFailedRead{"Failed to read file",
                                  "The file %q was opened, but an error occured while reading it."};

// Objects.
inline constexpr Text kInvalidPropertyName{"Invalid object property name",
                                           "A JSON object property name must be a string"};
inline constexpr Text kMissingObjectValue{"Missing object value",
                                          "A JSON object attribute must have a value, introduced by a colon."};
// For input such as {"a" = 1}. It shares its summary with the general missing-colon text, so only
// the detail tells the two apart.
inline constexpr Text kColonNotEquals{"Missing property value colon",
                                      "JSON uses a colon as its name/value delimiter, not an equals sign."};
inline constexpr Text kMissingColon{"Missing property value colon",
                                    "A colon must appear between an object property's name and its value."};
inline constexpr Text kTrailingCommaObject{
    "Trailing comma in object", "JSON does not permit a trailing comma after the final property in an object."};
inline constexpr Text kUnclosedObject{"Unclosed object", "No closing brace was found for this JSON object."};
// For an object ended by the wrong delimiter, as in {"a": 1].
inline constexpr Text kMismatchedBraces{"Mismatched braces",
                                        "A JSON object must be closed with a brace, not a bracket."};
inline constexpr Text kMissingObjectComma{"Missing attribute seperator comma",
                                          "A comma must appear between each property definition in an object."};

// Arrays.
inline constexpr Text kTrailingCommaArray{"Trailing comma in array",
                                          "JSON does not permit a trailing comma after the final value in an array."};
// For a colon after an array element, as in ["a": 1].
inline constexpr Text kInvalidArrayValue{"Invalid array value",
                                         "A colon is not used to introduce values in a JSON array."};
inline constexpr Text kUnclosedArray{"Unclosed object", "No closing bracket was found for this JSON array."};
// The counterpart for arrays, as in [1}.
inline constexpr Text kMismatchedBrackets{"Mismatched brackets",
                                          "A JSON array must be closed with a bracket, not a brace."};
inline constexpr Text kMissingArrayComma{"Missing attribute seperator comma",
                                         "A comma must appear between each value in an array."};

// Scalars and missing values.
inline constexpr Text kInvalidNumber{"Invalid JSON number", "There is a syntax error in the given JSON number."};
inline constexpr Text kInvalidString{"Invalid JSON string", "There is a syntax error in the given JSON string."};
inline constexpr Text kJavaScriptKeyword{"Invalid JSON keyword", "The JavaScript identifier %q cannot be used in JSON."};
// The %s directly after the full stop has room for a suggestion or for an empty string, so both
// forms read as proper sentences.
inline constexpr Text kInvalidKeyword{"Invalid JSON keyword", "%q is not a valid JSON keyword.%s"};
// Starts with a space because it is joined straight onto a finished sentence, as in: No argument
// or block type is named "levle". Did you mean "level"?
inline constexpr std::string_view kDidYouMean = " Did you mean %q?";
// A detail without a summary of its own; the code that reports it has to supply one.
inline constexpr std::string_view kValueStartDetail =
    "A JSON value must start with a brace, a bracket, a number, a string, or a keyword.";
inline constexpr std::string_view kMissingJSONValue = "Missing JSON value";
inline constexpr std::string_view kMissingArrayElement = "Missing array element value";
inline constexpr std::string_view kInvalidValueStart = "Invalid start of value";
inline constexpr Text kMissingValue{"Missing value", "The JSON data ends prematurely."};
inline constexpr Text kExtraneousData{"Extraneous data after value", "Extra characters appear after the JSON value."};
// %d takes the nesting limit as an integer.
inline constexpr Text kTooDeep{"JSON value nested too deeply",
                               "This JSON value is nested more than %d levels deep, which is more than the parser "
                               "accepts."};

// Body decoding.
inline constexpr std::string_view kIncorrectType = "Incorrect JSON value type";
// For an element of an array, where a further array is not accepted: the 7 in [{"name": "x"}, 7].
inline constexpr std::string_view kObjectForArguments =
    "A JSON object is required here, to define arguments and child blocks.";
// Also for an array element, but at a label level. %s takes the label's name unquoted, giving "to
// specify name labels".
inline constexpr std::string_view kObjectForLabels =
    "A JSON object is required here, to specify %s labels for this block.";
// For a whole body that is neither an object nor an array, such as the block contents "x" in
// {"policy": ["x"]}.
inline constexpr std::string_view kObjectOrArrayForArguments =
    "Either a JSON object or JSON array of objects is required here, to define arguments and child blocks.";
// For the value at a label level itself, as in {"policy": "x"} when policy has one label.
inline constexpr std::string_view kObjectOrArrayForLabels =
    "Either a JSON object or JSON array of objects is required here, to specify %s labels for this block.";
// For a block type without labels, as in {"policy": 5}. Here the block type is quoted through %q.
inline constexpr std::string_view kObjectOrArrayForBlocks =
    "Either a JSON object or a JSON array is required, representing the contents of one or more %q blocks.";
// Names only an object, because JustAttributes refuses the array of objects that Content would
// merge.
inline constexpr std::string_view kObjectForJustAttributes =
    "A JSON object is required here, setting the arguments for this block.";
// Takes the name and then the range of the first definition, while the diagnostic itself points at
// the later one.
inline constexpr Text kDuplicateArgument{"Duplicate argument", "The argument %q was already set at %s."};
// Same detail as above under another summary: this one comes from JustAttributes, the other from
// decoding against a schema.
inline constexpr Text kDuplicateAttribute{"Duplicate attribute definition", "The argument %q was already set at %s."};
// Placed at the closing brace of an object body, as there is no property to point at.
inline constexpr Text kMissingRequired{"Missing required argument",
                                       "The argument %q is required, but no definition was found."};
// Takes the block type and then the label name, both unquoted: "the policy block's name".
inline constexpr Text kMissingLabel{"Missing block label",
                                    "At least one object property is required, whose name represents the %s block's "
                                    "%s."};
// The closing %s works as in kInvalidKeyword, and is empty when no unused name is close enough to
// suggest.
inline constexpr Text kExtraneousProperty{"Extraneous JSON object property", "No argument or block type is named %q.%s"};

// Expression evaluation.
inline constexpr std::string_view kInvalidKey = "Invalid object key expression";
// %s takes the error text of the failed conversion to string. The full stop is part of this
// format.
inline constexpr std::string_view kKeyNotString = "Cannot use this expression as an object key: %s.";
inline constexpr std::string_view kKeyNull = "Cannot use null value as an object key.";
// %q takes the name after evaluation, which can differ from the text written in the file; %s takes
// the range of the first definition.
inline constexpr Text kDuplicateObjectAttr{"Duplicate object attribute",
                                           "An attribute named %q was already defined at %s."};

}  // namespace qcfjson::msg
