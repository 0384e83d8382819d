#pragma once

#include <string>

#include "CliOptions.h"

namespace zeroconfig::cli {

// Why a query found no nodes: sends the query's request once more through
// the bus client component and tells from the outcome of that send whether
// there is no bus at the URL, no ZeroConfig peer on the bus, no answer
// within the time-out, or a peer that knows no such nodes.
std::string WhyNoNodes(const QueryOptions& query);

}  // namespace zeroconfig::cli
