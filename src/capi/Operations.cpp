// The C interface's operations over the C++ ones: arguments checked, every
// exception turned into a status, and the caller's list restored on failure.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "capi/ErrorReport.h"
#include "capi/NodeList.h"
#include "servicebus/Client.h"
#include "zeroconfig/ZeroConfig.h"

namespace {

using ORVA::ServiceBus::Controller::Client;
using ORVA::ZeroConfig::ServiceNode;
using ORVA::ZeroConfig::ZeroConfig;
using ORVA::ZeroConfig::CInterface::Report;
using ORVA::ZeroConfig::CInterface::ReportCurrentException;

using Operation = std::int32_t (*)(std::string_view, std::vector<ServiceNode>&);

// Runs one of the queries on the list. The C++ queries only ever append
// before they fail (the filters run after the query succeeded), so cutting
// the list back to its old length restores it exactly.
std::int32_t Run(Operation operation, const char* service_type, zc_node_list* list,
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

}  // namespace

extern "C" {

int32_t zc_query(const char* service_type, zc_node_list* list, zc_error* error) {
  return Run(&ZeroConfig::Query, service_type, list, error);
}

int32_t zc_query_local(const char* service_type, zc_node_list* list, zc_error* error) {
  return Run(&ZeroConfig::QueryLocal, service_type, list, error);
}

int32_t zc_query_remote(const char* service_type, zc_node_list* list, zc_error* error) {
  return Run(&ZeroConfig::QueryRemote, service_type, list, error);
}

bool zc_confirm(void) {
  try {
    return ZeroConfig::Confirm();
  } catch (...) {
    // Whether the command arrived is never reported, but a failure inside the
    // library (memory ran out) is not a send that went unanswered.
    return false;
  }
}

int zc_time_out(void) { return Client::gDefMSTimeOut; }

void zc_set_time_out(int milliseconds) { Client::gDefMSTimeOut = milliseconds; }

}  // extern "C"
