// EvaluationData: the state one evaluation shares between the nodes of its walk.
// Placeholder until the evaluation state lands; the nodes only name the type.
#pragma once

namespace runtime {

struct EvaluationData {};

}  // namespace runtime
