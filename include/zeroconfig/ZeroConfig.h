#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zeroconfig/Export.h"
#include "zeroconfig/ServiceNode.h"
#include "zeroconfig/ServiceTypeID.h"

namespace ORVA::ZeroConfig {

// How a query's exchange with the service ended, for a caller that needs to
// tell "no nodes" from "nobody answered".
enum class QueryOutcome {
  Answered,         // the service answered (its answer may list no nodes)
  NoBus,            // no bus could be reached at the endpoint
  NoService,        // the bus knows no ZeroConfig service
  TimedOut,         // no answer within the time-out
  BusFailed,        // the bus failed otherwise: a server refused for its TLS,
                    // a lost connection
  InvalidEndpoint,  // ORVA_BUS_URL is not a usable list (a scheme other than
                    // nats:// and tls://, or both in one list), or
                    // ORVA_BUS_INBOX_PREFIX is not an inbox prefix the service
                    // answers (see <servicebus/Client.h>)
  NotPermitted,     // the bus's permissions refused what the call needs: the
                    // publication of its request or the subscription to its
                    // inbox (LastRefusal names it)
  NotAuthorized,    // the bus refused the login (user, password or token)
  AnswerTooLarge,   // the service has the nodes, but refused to send their
                    // answer, saying how large (LastRefusal): larger than
                    // the bus carries in one message (its max_payload), from
                    // a service that sends no answer in parts, or larger than
                    // an answer in parts may be (256 MiB)
};

// The client of the ZeroConfig service: the bus peer that knows which nodes
// offer which service types.
//
// An answer larger than one bus message comes in parts, which the library
// joins into the one answer (at most 256 MiB, the memory one call's parts
// may take); parts that contradict each other end the call as BusFailed, and
// a part that never comes leaves the time-out to end it.
//
// Every call sends one request to "ZeroConfig" and waits at most
// ORVA::ServiceBus::Controller::Client::gDefMSTimeOut milliseconds (see
// <servicebus/Client.h>). These calls are a default client made from the
// environment (a Client, <zeroconfig/Client.h>, has options and a connection
// of its own). All of them, from any number of threads, share one bus
// connection, made by the first call and kept until
// the process ends (a lost one is made anew by the next call); beyond it
// (and LastRefusal, which is per thread) the library keeps no state between
// calls, so calls from several threads are independent. What the bus
// refuses a call (its login, the publication of its request, the
// subscription to its inbox) ends the call at once, not after the time-out.
//
// The bus is NATS at nats://127.0.0.1:53053; the environment variable
// ORVA_BUS_URL (one URL or a comma-separated list) points it elsewhere.
//
// Service types are UTF-8; they travel in Windows-1252, and a character that
// code page cannot represent is sent as '?'. A service type of 2^30 bytes
// (1 GiB) or more, whose escaped request could outgrow the library's texts,
// throws std::length_error before anything is sent.
//
// What an answer can cost: any client of the bus can answer a query, so an
// answer whose node list has more than 1,000,000 entries (far more than any
// registry holds) is refused with std::length_error, the list left as it was.
// Below that, decoding an answer of n bytes holds at most about 10 * n bytes
// beside the answer while it is parsed (an answer of nothing but bare `0`
// nodes, the densest there is: 591 MB for a 59 MB answer, which is refused),
// then the records at about 190 bytes each plus their texts, at most 6 bytes
// per answer byte (a Windows-1252 byte takes up to three in UTF-8, and an
// empty display text repeats the host name): 1,000,000 empty nodes, a 2 MB
// answer, peak at 245 MB.
class ZEROCONFIG_EXPORT ZeroConfig {
 public:
  // Asks for the nodes of `ServiceType` and appends one record per node to
  // `arNode`, which is not cleared first. Returns the number of entries in the
  // whole list, or 0 (with the list untouched) when no answer came: no bus, no
  // service, or no answer within the time-out; or when the service refused
  // to send an answer too large for the bus (the type has nodes then).
  //
  // An answer that is not valid JSON throws an exception derived from
  // std::exception whose message names the fault and its byte offset; an
  // answer of 512 MiB or more, or of more than 1,000,000 nodes, throws
  // std::length_error. The list is then left
  // as it was. Running out of memory throws std::bad_alloc and leaves the
  // records appended so far in the list, the last of them possibly with only
  // some of its fields set, since a record joins the list before it is filled.
  static std::int32_t Query(std::string_view ServiceType, std::vector<ServiceNode>& arNode);

  // Query, and `Outcome` tells how the exchange ended. It is set once the
  // exchange is over, before the answer is decoded: when the answer then
  // throws, it holds Answered; when the service type is refused before
  // anything is sent (std::length_error), it is left as it was.
  static std::int32_t Query(std::string_view ServiceType, std::vector<ServiceNode>& arNode,
                            QueryOutcome& Outcome);

  // Query, then removes every entry of the whole list (also those the caller
  // had before) whose IsLocal is false. Returns the list's count.
  static std::int32_t QueryLocal(std::string_view ServiceType, std::vector<ServiceNode>& arNode);
  static std::int32_t QueryLocal(std::string_view ServiceType, std::vector<ServiceNode>& arNode,
                                 QueryOutcome& Outcome);

  // Query, then removes every entry of the whole list whose IsLocal is true.
  // Returns the list's count.
  static std::int32_t QueryRemote(std::string_view ServiceType, std::vector<ServiceNode>& arNode);
  static std::int32_t QueryRemote(std::string_view ServiceType, std::vector<ServiceNode>& arNode,
                                  QueryOutcome& Outcome);

  // Sends the service the confirm command, which has no answer. Always true:
  // whether the command arrived is not reported.
  static bool Confirm();

  // Confirm, and `Outcome` tells whether the bus took the command: Answered
  // when it did (the command itself has no answer), otherwise why not.
  static bool Confirm(QueryOutcome& Outcome);

  // What was refused in the calling thread's last call of this class or of
  // ServiceAdministration, when it ended NotPermitted (`publish to
  // "ZeroConfig.7094"`, `subscription to "_INBOX.<token>.*"`),
  // InvalidEndpoint for its inbox prefix (`ORVA_BUS_INBOX_PREFIX
  // "<prefix>"`) or AnswerTooLarge (`answer of 10000 nodes in 2100042 bytes,
  // more than the bus's maximum message size of 1048576 bytes`); empty after
  // any other end. Kept per thread, as errno is.
  static std::string LastRefusal();
};

}  // namespace ORVA::ZeroConfig
