#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "zeroconfig/Export.h"
#include "zeroconfig/ServiceNode.h"
#include "zeroconfig/ServiceTypeID.h"

namespace ORVA::ZeroConfig {

// The client of the ZeroConfig service: the bus peer that knows which nodes
// offer which service types.
//
// Every call is self-contained: it sends one request to "ZeroConfig" and waits
// at most ORVA::ServiceBus::Controller::Client::gDefMSTimeOut milliseconds
// (see <servicebus/Client.h>). All calls of a process, from any number of
// threads, share one bus connection, made by the first call and kept until
// the process ends (a lost one is made anew by the next call); beyond it
// the library keeps no state between calls, so calls from several threads
// are independent.
//
// The bus is NATS at nats://127.0.0.1:53053; the environment variable
// ORVA_BUS_URL (one URL or a comma-separated list) points it elsewhere.
//
// Service types are UTF-8; they travel in Windows-1252, and a character that
// code page cannot represent is sent as '?'. A service type of 2^30 bytes
// (1 GiB) or more, whose escaped request could outgrow the library's texts,
// throws std::length_error before anything is sent.
class ZEROCONFIG_EXPORT ZeroConfig {
 public:
  // Asks for the nodes of `ServiceType` and appends one record per node to
  // `arNode`, which is not cleared first. Returns the number of entries in the
  // whole list, or 0 (with the list untouched) when no answer came: no bus, no
  // service, or no answer within the time-out.
  //
  // An answer that is not valid JSON throws an exception derived from
  // std::exception whose message names the fault and its byte offset; an
  // answer of 512 MiB or more throws std::length_error. The list is then left
  // as it was. Running out of memory throws std::bad_alloc and leaves the
  // records appended so far in the list, the last of them possibly with only
  // some of its fields set, since a record joins the list before it is filled.
  static std::int32_t Query(std::string_view ServiceType, std::vector<ServiceNode>& arNode);

  // Query, then removes every entry of the whole list (also those the caller
  // had before) whose IsLocal is false. Returns the list's count.
  static std::int32_t QueryLocal(std::string_view ServiceType, std::vector<ServiceNode>& arNode);

  // Query, then removes every entry of the whole list whose IsLocal is true.
  // Returns the list's count.
  static std::int32_t QueryRemote(std::string_view ServiceType, std::vector<ServiceNode>& arNode);

  // Sends the service the confirm command, which has no answer. Always true:
  // whether the command arrived is not reported.
  static bool Confirm();
};

}  // namespace ORVA::ZeroConfig
