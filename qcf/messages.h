// The diagnostic texts of the core language layer (lookups, indexing, static
// analysis helpers, decoding), kept together as one table.
#pragma once

#include <string_view>

namespace qcf::msg {

// Holds the wording of diagnostics as compile-time constants: a Text pairs a summary with its
// detail, while a bare string_view is a single summary, detail or piece of one. %q, %s and %d are
// slots, so whoever formats a text must pass matching arguments in the same order, and changing a
// slot means changing those calls too. The views point at string literals, which last for the
// whole program.
struct Text {
  std::string_view summary;
  std::string_view detail;
};

// The limit is not fixed here: %d takes it as an integer.
inline constexpr Text kTooManyDiagnostics{
    "Too many errors", "Only the first %d problems of this file are reported; fix them to see the rest."};

inline constexpr Text kVariablesNotAllowed{"Variables not allowed", "Variables may not be used here."};
// The %s directly follows the full stop and takes an optional hint. With kDidYouMean filled in,
// the detail reads: There is no variable named "nam". Did you mean "name"?
inline constexpr Text kUnknownVariable{"Unknown variable", "There is no variable named %q.%s"};
// The leading space is part of the text; without it the hint would run into the sentence before
// it.
inline constexpr std::string_view kDidYouMean = " Did you mean %q?";

inline constexpr Text kAttrOfNull{"Attempt to get attribute from null value",
                                  "This value is null, so it does not have any attributes."};
inline constexpr Text kUnsupportedAttribute{"Unsupported attribute", "This object does not have an attribute named %q."};
inline constexpr Text kMissingMapElement{"Missing map element", "This map does not have an element with the key %q."};
// This wording has a slot for the attribute name. The next one says the same without a slot, for
// use when there is no name to show.
inline constexpr std::string_view kAttrListOfObjectsNamed =
    "Can't access attributes on a list of objects. Did you mean to access attribute %q for a specific element of "
    "the list, or across all elements of the list?";
inline constexpr std::string_view kAttrListOfObjects =
    "Can't access attributes on a list of objects. Did you mean to access an attribute for a specific element of "
    "the list, or across all elements of the list?";
inline constexpr std::string_view kAttrSetOfObjects =
    "Can't access attributes on a set of objects. Did you mean to access an attribute across all elements of the "
    "set?";
inline constexpr std::string_view kAttrPrimitive = "Can't access attributes on a primitive-typed value (%s).";
inline constexpr std::string_view kNoAttributes = "This value does not have any attributes.";

inline constexpr Text kIndexNull{"Attempt to index null value", "This value is null, so it does not have any indices."};
// A summary, hence no full stop; the views from here to kNoIndices are worded as details.
inline constexpr std::string_view kInvalidIndex = "Invalid index";
inline constexpr std::string_view kNullKey = "Can't use a null value as an indexing key.";
// The full stop after %s belongs to this text, so the inserted reason must not end with one.
inline constexpr std::string_view kKeyConversion =
    "The given key does not identify an element in this collection value: %s.";
inline constexpr std::string_view kIndexFractional =
    "The given key does not identify an element in this collection value: indexing a sequence requires a whole "
    "number, but the given index has a fractional part.";
inline constexpr std::string_view kIndexNegative =
    "The given key does not identify an element in this collection value: a negative number is not a valid index "
    "for a sequence.";
// In an empty collection every index is out of range, so this names the cause instead of comparing
// with a length of 0.
inline constexpr std::string_view kIndexEmpty =
    "The given key does not identify an element in this collection value: the collection has no elements.";
// An index equal to the length is already too large because counting starts at zero: with 3
// elements the last valid index is 2.
inline constexpr std::string_view kIndexBeyond =
    "The given key does not identify an element in this collection value: the given index is greater than or equal "
    "to the length of the collection.";
inline constexpr std::string_view kIndexMissing = "The given key does not identify an element in this collection value.";
// The sentence of kIndexMissing with a slot for an extra hint such as kIndexObjectNumeric, which
// brings its own leading space. It has to be formatted even when there is no hint, or the %s would
// be shown.
inline constexpr std::string_view kIndexObjectMissing =
    "The given key does not identify an element in this collection value.%s";
inline constexpr std::string_view kIndexObjectNumeric =
    " An object only supports looking up attributes by name, not by numeric index.";
inline constexpr std::string_view kIndexSet =
    "Elements of a set are identified only by their value and don't have any separate index or key to select "
    "with, so it's only possible to perform operations across all elements of the set.";
inline constexpr std::string_view kNoIndices = "This value does not have any indices.";

// A summary that fits the four details after it, each naming the static form that was expected.
inline constexpr std::string_view kInvalidExpression = "Invalid expression";
inline constexpr std::string_view kStaticList = "A static list expression is required.";
inline constexpr std::string_view kStaticMap = "A static map expression is required.";
inline constexpr std::string_view kStaticCall = "A static function call is required.";
inline constexpr std::string_view kStaticTraversal =
    "A single static variable reference is required: only attribute access and indexing with constant keys. No "
    "calculations, function calls, template expressions, etc are allowed here.";

// No full stop follows the slot, unlike in kKeyConversion, so the inserted text decides how the
// sentence ends.
inline constexpr Text kUnsuitableValue{"Unsuitable value type", "Unsuitable value: %s"};

}  // namespace qcf::msg
