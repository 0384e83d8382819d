#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "capi/ErrorReport.h"
#include "capi/NodeList.h"
#include "zeroconfig/ServiceNode.h"
#include "zeroconfig/ZeroConfig.h"
#include "zeroconfig/zeroconfig.h"

namespace ORVA::ZeroConfig::CInterface {

// A query of the C++ interface, with its outcome: ZeroConfig::Query,
// QueryLocal or QueryRemote.
using QueryOperation = std::int32_t (*)(std::string_view, std::vector<ServiceNode>&, QueryOutcome&);

// True when a query may run on `service_type` and `list`; otherwise reports
// which of them is null.
bool HasQueryArguments(const char* service_type, const zc_node_list* list,
                       zc_error* error) noexcept;

// Reports why a query got no answer, or ZC_OK after an answer, and returns
// that status. Throws std::bad_alloc when memory runs out for its texts.
zc_status ReportOutcome(zc_error* error, QueryOutcome outcome);

// Runs `operation` (a QueryOperation, or a callable of its form over a Client) on the list for the
// C interface: null arguments and every exception become -1 with `error` filled, a query without an
// answer fills `error` with the outcome's status, and on failure the list is cut back to its old
// length. The C++ queries only ever append before they fail (the filters run after a query
// succeeded), so that restores it exactly.
template <typename Operation>
std::int32_t GuardedQuery(Operation operation, const char* service_type, zc_node_list* list,
                          zc_error* error) noexcept {
  if (!HasQueryArguments(service_type, list, error)) return -1;
  const std::size_t before = list->nodes.size();
  try {
    QueryOutcome outcome = QueryOutcome::Answered;
    const std::int32_t count = operation(std::string_view(service_type), list->nodes, outcome);
    ReportOutcome(error, outcome);
    return count;
  } catch (...) {
    list->nodes.erase(list->nodes.begin() + static_cast<std::ptrdiff_t>(before), list->nodes.end());
    ReportCurrentException(error);
    return -1;
  }
}

}  // namespace ORVA::ZeroConfig::CInterface
