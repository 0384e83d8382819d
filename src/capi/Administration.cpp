// The C interface's administration calls over a client's ServiceTypes and
// Withdraw, the process's default client's for zc_types and zc_withdraw.

#include <memory>
#include <stdexcept>
#include <vector>

#include "capi/ClientHandle.h"
#include "capi/ErrorReport.h"
#include "capi/GuardedQuery.h"
#include "zeroconfig/ServiceAdministration.h"
#include "zeroconfig/zeroconfig.h"

// The list behind the C interface's opaque handle: the C++ call's own.
struct zc_type_list {
  std::vector<ORVA::ZeroConfig::ServiceTypeCount> types;
};

namespace {

using ORVA::ZeroConfig::QueryOutcome;
using ORVA::ZeroConfig::ServiceAdministration;
using ORVA::ZeroConfig::ServiceTypeList;
using ORVA::ZeroConfig::WithdrawalVerdict;
using ORVA::ZeroConfig::CInterface::CopyCut;
using ORVA::ZeroConfig::CInterface::IsClient;
using ORVA::ZeroConfig::CInterface::Report;
using ORVA::ZeroConfig::CInterface::ReportCurrentException;
using ORVA::ZeroConfig::CInterface::ReportOutcome;

// The list that `list_types` (a ServiceTypes call) returns, as a new list;
// null, with `error` filled, when none came.
template <typename ListTypes>
zc_type_list* TypesOf(ListTypes list_types, zc_error* error) {
  try {
    ServiceTypeList listed = list_types();
    if (ReportOutcome(error, listed.Outcome) != ZC_OK) return nullptr;
    auto list = std::make_unique<zc_type_list>();
    list->types = std::move(listed.Types);
    return list.release();
  } catch (const std::runtime_error& fault) {
    // The answer came but cannot be read; it has no byte offset to tell.
    Report(error, ZC_INVALID_ANSWER, fault.what());
    return nullptr;
  } catch (...) {
    ReportCurrentException(error);
    return nullptr;
  }
}

// The verdict of `withdraw` (a Withdraw call) in `verdict`; the status.
template <typename Withdraw>
zc_status VerdictOf(Withdraw withdraw, const char* service_type, const char* service_name,
                    zc_withdrawal* verdict, zc_error* error) {
  if (service_type == nullptr || service_name == nullptr || verdict == nullptr) {
    Report(error, ZC_INVALID_ARGUMENT, "a null service type, service name or verdict");
    return ZC_INVALID_ARGUMENT;
  }
  *verdict = {};
  try {
    const WithdrawalVerdict answered = withdraw(service_type, service_name);
    const zc_status status = ReportOutcome(error, answered.Outcome);
    verdict->Accepted = answered.Accepted;
    verdict->Retry = answered.Retry;
    verdict->NotFound = answered.NotFound;
    CopyCut(answered.Reason.c_str(), verdict->Reason, sizeof verdict->Reason);
    return status;
  } catch (...) {
    return ReportCurrentException(error);
  }
}

}  // namespace

extern "C" {

zc_type_list* zc_types(zc_error* error) {
  return TypesOf([] { return ServiceAdministration::ServiceTypes(); }, error);
}

zc_type_list* zc_client_types(zc_client* client, zc_error* error) {
  if (!IsClient(client, error)) return nullptr;
  return TypesOf([client] { return client->client.ServiceTypes(); }, error);
}

void zc_type_list_free(zc_type_list* list) { std::unique_ptr<zc_type_list> owned(list); }

size_t zc_type_list_count(const zc_type_list* list) {
  return list != nullptr ? list->types.size() : 0;
}

bool zc_type_list_get(const zc_type_list* list, size_t index, zc_type_count* type) {
  if (list == nullptr || type == nullptr || index >= list->types.size()) return false;
  *type = {list->types[index].ServiceType.c_str(), list->types[index].NodeCount};
  return true;
}

zc_status zc_withdraw(const char* service_type, const char* service_name, zc_withdrawal* verdict,
                      zc_error* error) {
  return VerdictOf(ServiceAdministration::Withdraw, service_type, service_name, verdict, error);
}

zc_status zc_client_withdraw(zc_client* client, const char* service_type, const char* service_name,
                             zc_withdrawal* verdict, zc_error* error) {
  if (!IsClient(client, error)) return ZC_INVALID_ARGUMENT;
  return VerdictOf(
      [client](const char* type, const char* name) { return client->client.Withdraw(type, name); },
      service_type, service_name, verdict, error);
}

}  // extern "C"
