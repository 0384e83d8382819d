#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zeroconfig/Export.h"
#include "zeroconfig/ServiceAdministration.h"
#include "zeroconfig/ServiceNode.h"
#include "zeroconfig/ZeroConfig.h"

namespace ORVA::Utility {
template <typename T>
class NoDestructor;
}  // namespace ORVA::Utility

namespace ORVA::ZeroConfig {

// How a Client reaches its bus. Every member is optional: an empty or zero
// member takes the value the static calls of ZeroConfig would use.
struct ClientOptions {
  // The NATS URL, or a comma-separated list, of the client's bus, in the
  // form ORVA_BUS_URL takes (see <servicebus/Client.h>). Empty: the list of
  // ORVA_BUS_URL when the client is made, else nats://127.0.0.1:53053.
  std::string Urls;
  // The time-out of every call. Zero: ServiceBus::Controller::Client::
  // gDefMSTimeOut, read at each call; below zero, every call times out at once.
  std::chrono::milliseconds Timeout{0};
  // The connection's name in the bus server's monitoring ("/connz"); what
  // is not printable ASCII, a quotation mark or a backslash shows as '?'.
  // Whoever may monitor the bus reads it, so it must hold no secret. Empty:
  // "ZC.Client <program>[<pid>]", as the static calls' connection.
  std::string Name;
  // The prefix of the inboxes answers come back to, in the form
  // ORVA_BUS_INBOX_PREFIX takes. Empty: ORVA_BUS_INBOX_PREFIX when the
  // client is made, else "_INBOX". A prefix the service would not answer
  // makes every call end InvalidEndpoint, ZeroConfig::LastRefusal naming it.
  std::string InboxPrefix;
};

class ClientBus;  // the library's own

// A client of the ZeroConfig service on one bus, configured by its options
// alone: a client reads no environment variable for what its options set,
// so clients of several buses, names and time-outs live side by side in one
// process.
//
// Query, QueryLocal, QueryRemote and Confirm keep the contracts of the
// static calls of ZeroConfig, and ServiceTypes and Withdraw those of
// ServiceAdministration (all of which are a default client made from the
// environment), ZeroConfig::LastRefusal included, with the client's bus and
// time-out in place of the environment's. The client connects on its first
// call and owns that connection: it closes when the client is destroyed, or,
// when announcements or watches made through the client outlive it, when
// the last of them goes (they keep the client's connection and settings
// alive, and go on on its bus). A lost connection is made anew by the next
// call. A failed call leaves the client usable; the next call dials again.
//
// Calls may come from any number of threads at once; destroying the client
// while one of its calls runs is an error. A child made by fork() may use
// its parent's clients: there each connects on its own, never touching the
// connection of the parent.
class ZEROCONFIG_EXPORT Client {
 public:
  explicit Client(ClientOptions options = {});
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client();

  // See ZeroConfig::Query, QueryLocal, QueryRemote and Confirm.
  std::int32_t Query(std::string_view ServiceType, std::vector<ServiceNode>& arNode);
  std::int32_t Query(std::string_view ServiceType, std::vector<ServiceNode>& arNode,
                     QueryOutcome& Outcome);
  std::int32_t QueryLocal(std::string_view ServiceType, std::vector<ServiceNode>& arNode);
  std::int32_t QueryLocal(std::string_view ServiceType, std::vector<ServiceNode>& arNode,
                          QueryOutcome& Outcome);
  std::int32_t QueryRemote(std::string_view ServiceType, std::vector<ServiceNode>& arNode);
  std::int32_t QueryRemote(std::string_view ServiceType, std::vector<ServiceNode>& arNode,
                           QueryOutcome& Outcome);
  bool Confirm();
  bool Confirm(QueryOutcome& Outcome);

  // See ServiceAdministration::ServiceTypes and Withdraw.
  ServiceTypeList ServiceTypes();
  WithdrawalVerdict Withdraw(std::string_view ServiceType, std::string_view ServiceName);

 private:
  friend class ZeroConfig;
  friend class ServiceAdministration;
  friend class Announcement;
  friend class Watch;
  template <typename T>
  friend class Utility::NoDestructor;

  // The default client of the static calls, which follows the environment.
  static Client& Default();
  // What makes it; not made from `{}`, which stays ClientOptions.
  struct FromEnvironment {
    explicit FromEnvironment() = default;
  };
  explicit Client(FromEnvironment);

  std::shared_ptr<ClientBus> bus_;
};

}  // namespace ORVA::ZeroConfig
