// The C interface's client over the C++ Client.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "capi/ClientHandle.h"
#include "capi/ErrorReport.h"
#include "capi/GuardedQuery.h"

namespace {

using ORVA::ZeroConfig::ClientOptions;
using ORVA::ZeroConfig::QueryOutcome;
using ORVA::ZeroConfig::ServiceNode;
using ORVA::ZeroConfig::CInterface::GuardedQuery;
using ORVA::ZeroConfig::CInterface::Report;

// A null `options`, or a null text within it, keeps the default that ClientOptions sets. The
// time-out has no such mark for unset: once options are given, a timeout_ms of 0 replaces the
// default with 0 ms.
ClientOptions OptionsOf(const zc_client_options* options) {
  ClientOptions made;
  if (options == nullptr) return made;
  if (options->urls != nullptr) made.Urls = options->urls;
  made.Timeout = std::chrono::milliseconds(options->timeout_ms);
  if (options->name != nullptr) made.Name = options->name;
  if (options->inbox_prefix != nullptr) made.InboxPrefix = options->inbox_prefix;
  return made;
}

// Runs `query`, one of the client's, guarded as the process's queries are.
template <typename Query>
std::int32_t ClientQuery(zc_client* client, Query query, const char* service_type,
                         zc_node_list* list, zc_error* error) {
  // Must come before the lambda, which dereferences the client without a test. The -1 matches what
  // GuardedQuery returns on failure.
  if (!ORVA::ZeroConfig::CInterface::IsClient(client, error)) return -1;
  // The lambda binds the client to the member pointer, giving the three-argument callable that
  // GuardedQuery expects; GuardedQuery then checks the type and list and turns exceptions into -1.
  return GuardedQuery(
      [client, query](std::string_view type, std::vector<ServiceNode>& nodes,
                      QueryOutcome& outcome) {
        return (client->client.*query)(type, nodes, outcome);
      },
      service_type, list, error);
}

using QueryMember = std::int32_t (ORVA::ZeroConfig::Client::*)(std::string_view,
                                                               std::vector<ServiceNode>&,
                                                               QueryOutcome&);

}  // namespace

extern "C" {

zc_client* zc_client_new(const zc_client_options* options, zc_error* error) {
  // The options are converted inside the callable, so running out of memory while copying the
  // texts is reported through `error` just like a failing client constructor.
  return ORVA::ZeroConfig::CInterface::HandOver(
      error, [options] { return std::make_unique<zc_client>(OptionsOf(options)); });
}

// Deletes the client when the unique_ptr goes out of scope; a null handle is accepted and does
// nothing.
void zc_client_free(zc_client* client) { std::unique_ptr<zc_client> owned(client); }

int32_t zc_client_query(zc_client* client, const char* service_type, zc_node_list* list,
                        zc_error* error) {
  // The cast fixes the exact signature, so the form that fills a QueryOutcome is chosen even where
  // the name is overloaded.
  return ClientQuery(client, static_cast<QueryMember>(&ORVA::ZeroConfig::Client::Query),
                     service_type, list, error);
}

int32_t zc_client_query_local(zc_client* client, const char* service_type, zc_node_list* list,
                              zc_error* error) {
  return ClientQuery(client, static_cast<QueryMember>(&ORVA::ZeroConfig::Client::QueryLocal),
                     service_type, list, error);
}

int32_t zc_client_query_remote(zc_client* client, const char* service_type, zc_node_list* list,
                               zc_error* error) {
  return ClientQuery(client, static_cast<QueryMember>(&ORVA::ZeroConfig::Client::QueryRemote),
                     service_type, list, error);
}

bool zc_client_confirm(zc_client* client) {
  // There is no error parameter here, so a null client can only be answered with false, the same
  // value a caught failure gives.
  if (client == nullptr) return false;
  try {
    // An exception must not cross into the C caller, hence the catch-all around this call.
    return client->client.Confirm();
  } catch (...) {
    return false;  // a failure inside the library, as zc_confirm reports it
  }
}

}  // extern "C"
