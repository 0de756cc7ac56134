// Attribute paths between the value system and the wire: the host's redacted
// paths in, diagnostic attributes and expression references out.
#pragma once

#include <vector>

#include "common/status.h"
#include "proto/types.pb.h"
#include "value/path.h"

namespace proto {

// Attribute steps by name; index steps with a string key by that key, with a
// number key by the number truncated towards zero (saturating at the int64
// ends). Another key type fails with "unsupported index key type %s".
common::Status FromValuePath(const value::Path& path, AttributePath* out);
common::Status FromValuePathStep(const value::PathStep& step, AttributePath::Step* out);

// The reverse: an absent path (null) is the empty path; a step without a
// selector fails with "unsupported path step type <nil>".
common::Result<value::Path> ProtoPathToValuePath(const AttributePath* path);
common::Result<std::vector<value::Path>> ProtoPathsToValuePaths(
    const google::protobuf::RepeatedPtrField<AttributePath>& paths);

}  // namespace proto
