#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "zeroconfig/ServiceNode.h"
#include "zeroconfig/ZeroConfig.h"
#include "zeroconfig/zeroconfig.h"

namespace ORVA::ZeroConfig::CInterface {

// A query of the C++ interface, with its outcome: ZeroConfig::Query,
// QueryLocal or QueryRemote.
using QueryOperation = std::int32_t (*)(std::string_view, std::vector<ServiceNode>&, QueryOutcome&);

// Runs `operation` on the list for the C interface: null arguments and every
// exception become -1 with `error` filled, a query without an answer fills
// `error` with the outcome's status, and on failure the list is cut
// back to its old length. The C++ queries only ever append before they fail
// (the filters run after a query succeeded), so that restores it exactly.
std::int32_t GuardedQuery(QueryOperation operation, const char* service_type, zc_node_list* list,
                          zc_error* error) noexcept;

}  // namespace ORVA::ZeroConfig::CInterface
