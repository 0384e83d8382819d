// The C interface's operations over the C++ ones.

#include "capi/GuardedQuery.h"
#include "servicebus/Client.h"
#include "zeroconfig/ZeroConfig.h"

namespace {

using ORVA::ServiceBus::Controller::Client;
using ORVA::ZeroConfig::ZeroConfig;
using ORVA::ZeroConfig::CInterface::GuardedQuery;
using ORVA::ZeroConfig::CInterface::QueryOperation;

}  // namespace

extern "C" {

int32_t zc_query(const char* service_type, zc_node_list* list, zc_error* error) {
  return GuardedQuery(static_cast<QueryOperation>(&ZeroConfig::Query), service_type, list, error);
}

int32_t zc_query_local(const char* service_type, zc_node_list* list, zc_error* error) {
  return GuardedQuery(static_cast<QueryOperation>(&ZeroConfig::QueryLocal), service_type, list,
                      error);
}

int32_t zc_query_remote(const char* service_type, zc_node_list* list, zc_error* error) {
  return GuardedQuery(static_cast<QueryOperation>(&ZeroConfig::QueryRemote), service_type, list,
                      error);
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

const char* zc_version(void) { return ZEROCONFIG_VERSION; }

int zc_time_out(void) { return Client::gDefMSTimeOut; }

void zc_set_time_out(int milliseconds) { Client::gDefMSTimeOut = milliseconds; }

}  // extern "C"
