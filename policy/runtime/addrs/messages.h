// The texts of reference parsing, kept together as one table.
#pragma once

#include <string_view>

namespace addrs::msg {

// Holds the wording that reference parsing uses when it aborts or reports an error. The first two
// texts go to common::Abort for traversals that break the caller's contract, and the others become
// summaries and details of diagnostics. reference_test.cpp compares those diagnostics word for
// word, so a new wording must be changed there too.
inline constexpr std::string_view kEmptyReference = "reference cannot be empty";
inline constexpr std::string_view kRelativeReference = "reference must begin with a root name";

inline constexpr std::string_view kInvalidReference = "Invalid reference";
inline constexpr std::string_view kAttrsDetail =
    "An attribute reference must be followed by an attribute name: `attrs.name`.";
inline constexpr std::string_view kPriorAttrsDetail =
    "A prior attribute reference must be followed by an attribute name: `prior_attrs.name`.";
inline constexpr std::string_view kInputDetail = "An input reference must be followed by a variable name: `input.name`.";
inline constexpr std::string_view kLocalDetail = "A local reference must be followed by a variable name: `local.name`.";
inline constexpr std::string_view kMetaDetail =
    "A metadata reference must be followed by an attribute name: `meta.name`.";

inline constexpr std::string_view kUnknownReference = "Unknown reference";
// Repeats the roots of kRoots in reference.cpp; a root added there belongs in this list as well.
inline constexpr std::string_view kUnknownReferenceDetail =
    "The root of a traversal must be one of input, local, attrs, meta, or prior_attrs.";

}  // namespace addrs::msg
