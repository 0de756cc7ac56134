// The load door of qcf-eval: prepares policy-set directories the way Setup
// does and answers with their diagnostics, graph node keys and edges.
#pragma once

#include <nlohmann/json.hpp>

#include "qcf/diagnostic.h"

namespace qcfeval {

// {"load": [DIR, ...]} -> {"diagnostics": [...], "nodes": [KEY, ...], "edges": [[FROM, TO], ...]}.
// An edge goes from a node to a node it depends on; both lists are sorted.
nlohmann::json LoadRequest(const nlohmann::json& req,
                           nlohmann::json (*diagnosticsJSON)(const qcf::Diagnostics&));

}  // namespace qcfeval
