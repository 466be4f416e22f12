#include "graph/graph_error.h"

namespace lumora::graph {

core::Error make_error(GraphError code, std::string message) { return core::Error(code, std::move(message)); }

}  // namespace lumora::graph
