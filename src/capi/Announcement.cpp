// The announcement of the C interface over the C++ Announcement.

#include "zeroconfig/Announcement.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "capi/ClientHandle.h"
#include "capi/ErrorReport.h"
#include "capi/NodeList.h"
#include "zeroconfig/zeroconfig.h"

struct zc_announcement {
  std::optional<ORVA::ZeroConfig::Announcement> announcement;
};

namespace {

using ORVA::ZeroConfig::Announcement;
using ORVA::ZeroConfig::CInterface::Report;

}  // namespace

extern "C" {

zc_announcement* zc_client_announce(zc_client* client, const zc_node* node, int32_t ttl_seconds,
                                    zc_error* error) {
  if (client == nullptr || node == nullptr) {
    Report(error, ZC_INVALID_ARGUMENT,
           client == nullptr ? "the client is null" : "the node is null");
    return nullptr;
  }
  try {
    auto started = std::make_unique<zc_announcement>();
    started->announcement.emplace(client->client, ORVA::ZeroConfig::CInterface::NodeOf(*node),
                                  std::chrono::seconds(ttl_seconds));
    Report(error, ZC_OK, "");
    return started.release();
  } catch (...) {
    ORVA::ZeroConfig::CInterface::ReportCurrentException(error);
    return nullptr;
  }
}

zc_announcement_state zc_announcement_state_of(const zc_announcement* announcement, int32_t wait_ms,
                                               zc_error* error) {
  if (announcement == nullptr) {
    Report(error, ZC_INVALID_ARGUMENT, "the announcement is null");
    return ZC_ANNOUNCEMENT_WITHDRAWN;
  }
  try {
    const Announcement& held = *announcement->announcement;
    const Announcement::State state =
        wait_ms > 0 ? held.WaitForAnswer(std::chrono::milliseconds(wait_ms)) : held.state();
    Report(error, ZC_OK, held.reason().c_str());
    return static_cast<zc_announcement_state>(state);
  } catch (...) {
    ORVA::ZeroConfig::CInterface::ReportCurrentException(error);
    return static_cast<zc_announcement_state>(announcement->announcement->state());
  }
}

void zc_announcement_withdraw(zc_announcement* announcement) {
  std::unique_ptr<zc_announcement> owned(announcement);
}

}  // extern "C"
