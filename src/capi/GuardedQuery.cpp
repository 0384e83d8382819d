#include "capi/GuardedQuery.h"

#include <cstddef>

#include "capi/ErrorReport.h"
#include "capi/NodeList.h"

namespace ORVA::ZeroConfig::CInterface {

std::int32_t GuardedQuery(QueryOperation operation, const char* service_type, zc_node_list* list,
                          zc_error* error) noexcept {
  if (service_type == nullptr || list == nullptr) {
    Report(error, ZC_INVALID_ARGUMENT,
           service_type == nullptr ? "the service type is null" : "the list is null");
    return -1;
  }
  const std::size_t before = list->nodes.size();
  try {
    const std::int32_t count = operation(service_type, list->nodes);
    Report(error, ZC_OK, "");
    return count;
  } catch (...) {
    list->nodes.erase(list->nodes.begin() + static_cast<std::ptrdiff_t>(before), list->nodes.end());
    ReportCurrentException(error);
    return -1;
  }
}

}  // namespace ORVA::ZeroConfig::CInterface
