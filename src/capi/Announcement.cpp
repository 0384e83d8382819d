// The announcement of the C interface over the C++ Announcement.

#include "zeroconfig/Announcement.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "capi/ClientHandle.h"
#include "capi/ErrorReport.h"
#include "capi/NodeList.h"
#include "zeroconfig/zeroconfig.h"

// The optional lets the handle be allocated first and the announcement then be built in place by
// either constructor. A constructor that throws takes the handle down with it, so a handle a
// caller receives holds a value, and the functions below dereference it without asking.
struct zc_announcement {
  std::optional<ORVA::ZeroConfig::Announcement> announcement;
};

namespace {

using ORVA::ZeroConfig::Announcement;
using ORVA::ZeroConfig::ServiceNode;
using ORVA::ZeroConfig::CInterface::HandOver;
using ORVA::ZeroConfig::CInterface::IsClient;
using ORVA::ZeroConfig::CInterface::Report;

// An announcement of `node` on `client`'s bus, or the process's when null.
zc_announcement* StartAnnouncement(zc_client* client, const zc_node* node, int32_t ttl_seconds,
                                   zc_error* error) {
  // Tested here because the lambda below dereferences the node.
  if (node == nullptr) {
    Report(error, ZC_INVALID_ARGUMENT, "the node is null");
    return nullptr;
  }
  // Capturing by reference is sound because HandOver runs the lambda before it returns.
  return HandOver(error, [&] {
    auto started = std::make_unique<zc_announcement>();
    // The texts are copied out of the caller's record, which therefore need not outlive this call.
    ServiceNode announced = ORVA::ZeroConfig::CInterface::NodeOf(*node);
    const std::chrono::seconds ttl(ttl_seconds);
    if (client != nullptr) {
      started->announcement.emplace(client->client, std::move(announced), ttl);
    } else {
      started->announcement.emplace(std::move(announced), ttl);
    }
    return started;
  });
}

}  // namespace

extern "C" {

zc_announcement* zc_announce(const zc_node* node, int32_t ttl_seconds, zc_error* error) {
  return StartAnnouncement(nullptr, node, ttl_seconds, error);
}

zc_announcement* zc_client_announce(zc_client* client, const zc_node* node, int32_t ttl_seconds,
                                    zc_error* error) {
  if (!IsClient(client, error)) return nullptr;
  return StartAnnouncement(client, node, ttl_seconds, error);
}

zc_announcement_state zc_announcement_state_of(const zc_announcement* announcement, int32_t wait_ms,
                                               zc_error* error) {
  if (announcement == nullptr) {
    Report(error, ZC_INVALID_ARGUMENT, "the announcement is null");
    return ZC_ANNOUNCEMENT_WITHDRAWN;
  }
  try {
    const Announcement& held = *announcement->announcement;
    // A wait of 500 calls WaitForAnswer with 500 ms; 0 or a negative wait reads the present state
    // at once.
    const Announcement::State state =
        wait_ms > 0 ? held.WaitForAnswer(std::chrono::milliseconds(wait_ms)) : held.state();
    // ZC_OK says that the state could be read, not which state it is; the message carries the
    // announcement's reason.
    Report(error, ZC_OK, held.reason().c_str());
    // The cast carries the number over unchanged, so both enumerations must keep the same values
    // in step.
    return static_cast<zc_announcement_state>(state);
  } catch (...) {
    ORVA::ZeroConfig::CInterface::ReportCurrentException(error);
    return static_cast<zc_announcement_state>(announcement->announcement->state());
  }
}

void zc_announcement_withdraw(zc_announcement* announcement) {
  // Takes ownership back and deletes the handle on return; null does nothing, and the handle must
  // not be used again.
  std::unique_ptr<zc_announcement> owned(announcement);
}

}  // extern "C"
