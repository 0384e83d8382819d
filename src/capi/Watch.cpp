// The watch of the C interface over the C++ Watch.

#include "zeroconfig/Watch.h"

#include <memory>
#include <new>
#include <optional>
#include <string>

#include "capi/ClientHandle.h"
#include "capi/ErrorReport.h"
#include "capi/NodeList.h"
#include "zeroconfig/zeroconfig.h"

// Filled in place by StartWatch before the handle is given out, so the functions below may
// dereference the optional once the handle itself is known not to be null.
struct zc_watch {
  std::optional<ORVA::ZeroConfig::Watch> watch;
};

namespace {

using ORVA::ZeroConfig::ServiceNode;
using ORVA::ZeroConfig::WatchEvent;
using ORVA::ZeroConfig::CInterface::HandOver;
using ORVA::ZeroConfig::CInterface::IsClient;
using ORVA::ZeroConfig::CInterface::RecordOf;
using ORVA::ZeroConfig::CInterface::Report;

// A watch of `service_type` on `client`'s bus, or the process's when null.
zc_watch* StartWatch(zc_client* client, const char* service_type, zc_watch_handler handler,
                     void* context, zc_error* error) {
  // Refused at the start because a null handler would otherwise be called only when an event
  // arrives, where no caller could be told.
  if (service_type == nullptr || handler == nullptr) {
    Report(error, ZC_INVALID_ARGUMENT, "a null service type or handler");
    return nullptr;
  }
  return HandOver(error, [&] {
    auto started = std::make_unique<zc_watch>();
    // Captures by value, unlike the lambda around it: this callback is kept by the watch and runs
    // after StartWatch has returned. What `context` points to must stay valid for as long as
    // events can arrive.
    auto on_event = [handler, context](WatchEvent event, const ServiceNode& node) {
      // The record lives on this stack frame and its texts point into `node`, so a handler must
      // copy whatever it wants to keep after it returns.
      const zc_node record = RecordOf(node);
      // The event's number passes unchanged, so the C and C++ enumerations must agree value by
      // value.
      handler(context, static_cast<zc_watch_event>(event), &record);
    };
    if (client != nullptr) {
      started->watch.emplace(client->client, service_type, std::move(on_event));
    } else {
      started->watch.emplace(service_type, std::move(on_event));
    }
    return started;
  });
}

}  // namespace

zc_watch* zc_watch_start(const char* service_type, zc_watch_handler handler, void* context,
                         zc_error* error) {
  return StartWatch(nullptr, service_type, handler, context, error);
}

zc_watch* zc_client_watch_start(zc_client* client, const char* service_type,
                                zc_watch_handler handler, void* context, zc_error* error) {
  if (!IsClient(client, error)) return nullptr;
  return StartWatch(client, service_type, handler, context, error);
}

// Deleting the handle destroys the watch within it; null does nothing, and the handle is invalid
// afterwards.
void zc_watch_stop(zc_watch* watch) { std::unique_ptr<zc_watch> owned(watch); }

zc_status zc_watch_refusal(const zc_watch* watch, zc_error* error) {
  using ORVA::ZeroConfig::QueryOutcome;
  if (watch == nullptr) {
    Report(error, ZC_INVALID_ARGUMENT, "a null watch");
    return ZC_INVALID_ARGUMENT;
  }
  try {
    // Answered stands for no refusal and goes with an empty reason.
    QueryOutcome refusal = watch->watch->refusal();
    std::string reason = watch->watch->reason();
    // A refused sync ends when the watch syncs again, perhaps between the
    // two reads: read again until the outcome and its words agree.
    while ((refusal == QueryOutcome::Answered) != reason.empty()) {
      // For example, NotPermitted read just before a new sync and an empty reason just after it do
      // not match, so both are read afresh.
      refusal = watch->watch->refusal();
      reason = watch->watch->reason();
    }
    // Only these three outcomes count as refusals; any other becomes ZC_OK.
    const zc_status status = refusal == QueryOutcome::NotAuthorized    ? ZC_NOT_AUTHORIZED
                             : refusal == QueryOutcome::NotPermitted   ? ZC_NOT_PERMITTED
                             : refusal == QueryOutcome::AnswerTooLarge ? ZC_ANSWER_TOO_LARGE
                                                                       : ZC_OK;
    Report(error, status, reason.c_str());
    return status;
  } catch (...) {
    return ORVA::ZeroConfig::CInterface::ReportCurrentException(error);
  }
}
