#pragma once

// What the registry's healing, expiry and change tests share: a service
// with --registry on a bus of the test's own, announcements as raw JSON,
// the names a query lists, and what the service sent to the bus.

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/NatsServer.h"
#include "support/ToolProcess.h"

namespace zeroconfig::testing {

inline constexpr char kServing[] = "serving ZeroConfig.Announce";

// A service with --registry on `url`, once it serves; empty when it did not
// come up (the test then fails with its log).
std::unique_ptr<ToolProcess> StartRegistryService(const std::string& url,
                                                  const std::vector<std::string>& extra = {});

// A valid announcement of `type` `name` with `ttl` seconds.
nlohmann::json AnnouncementOf(const std::string& type, const std::string& name, int ttl);

// Sends `request` on `subject` through `url`; true when it was accepted.
bool Accepted(const std::string& url, const char* subject, const nlohmann::json& request);

// The names of the nodes of `type`, and of those online, through `url`.
std::vector<std::string> NamesOf(const std::string& url, const std::string& type);
std::vector<std::string> OnlineNamesOf(const std::string& url, const std::string& type);

// The messages the client named `name` has sent to `server` so far (its
// "in_msgs" in /connz).
long MessagesSentBy(const NatsServer& server, const std::string& name);

}  // namespace zeroconfig::testing
