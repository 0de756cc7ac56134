// The texts of policy-set metadata and host tags, kept together as one table.
// Templates use %s and %q as common::Sprintf reads them.
#pragma once

#include <string_view>

namespace metadata::msg {

inline constexpr std::string_view kMetadataFileName = ".zvpolicy.metadata.json";
inline constexpr std::string_view kTagsEnv = "ZV_POLICY_TAGS";

inline constexpr std::string_view kStatFailed = "failed to stat metadata file %s";
inline constexpr std::string_view kReadFailed = "failed to read metadata file %s";
inline constexpr std::string_view kParseFailed = "failed to parse metadata file %s";
// The inner error: "<operation> <path>: <reason>", the system's reason when it gives one.
inline constexpr std::string_view kOpStat = "stat";
inline constexpr std::string_view kOpOpen = "open";
inline constexpr std::string_view kOpRead = "read";
inline constexpr std::string_view kIsDirectory = "is a directory";
inline constexpr std::string_view kCannotBeRead = "cannot be read";

// Decoding errors of the metadata record and the tags.
inline constexpr std::string_view kWrongType = "json: cannot unmarshal %s into %s of type %s";
inline constexpr std::string_view kTooDeep = "json: nesting deeper than %d levels";

inline constexpr std::string_view kMetaNotObject = "originalMeta must be of type Object, got %s";

}  // namespace metadata::msg
