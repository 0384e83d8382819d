#pragma once

#include <nats/nats.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "servicebus/Client.h"

namespace ORVA::ServiceBus::Controller {

// The numeric addresses of a host name, looked up by the system's resolver;
// empty when the name is unknown.
std::vector<std::string> LookUpHost(const std::string& host);

// Connects to the first of a list of NATS endpoints that takes the
// connection, within a deadline that nothing on the way can overrun.
//
// The endpoints are dialed one at a time, in their order, each within a share
// of the time left: what is left divided by the endpoints not yet tried, so
// that time an endpoint does not use goes to those after it. Within its share
// an endpoint's host name is looked up (on a thread of its own, since the
// system's lookup knows no time-out), then nats.c dials the address found,
// while the host name stays what a tls:// server's certificate must name.
// An endpoint that has not connected when its share ends is given up; an
// attempt still under way then ends on its own thread, dropping whatever it
// got. Only the endpoints given are dialed, never servers that a cluster
// announces, and a connection is never re-established once lost.
//
// A list that mixes tls:// and nats:// endpoints, or holds another scheme, is
// refused before any is dialed. A refused login ends the dial: the next
// endpoint is not tried with the same credentials.
class Dialer {
 public:
  using Deadline = std::chrono::steady_clock::time_point;
  using Configure = std::function<natsStatus(natsOptions*)>;
  using LookUp = std::function<std::vector<std::string>(const std::string& host)>;

  // `configure` adds the caller's own options (name, delivery) to those of
  // every connection; `look_up` resolves host names.
  explicit Dialer(Configure configure, LookUp look_up = LookUpHost);

  // The connection, owned by the caller, or null with `failure` saying why:
  // TimedOut when `deadline` had passed already, InvalidEndpoint for a list
  // refused as a whole, NotAuthorized for a refused login, Failed for any
  // endpoint refused for its TLS or its answers, otherwise NoBus.
  natsConnection* Dial(const std::vector<std::string>& endpoints, Deadline deadline,
                       SendStatus& failure) const;

 private:
  Configure configure_;
  LookUp look_up_;
};

}  // namespace ORVA::ServiceBus::Controller
