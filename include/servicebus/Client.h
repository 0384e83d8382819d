#pragma once

#include <string>
#include <utility>

#include "zeroconfig/Export.h"

namespace ORVA::ServiceBus::Controller {

// The outcome of a client's last send.
enum class SendStatus {
  NotSent,          // nothing sent yet
  Sent,             // delivered; for an answered send, the answer arrived
  NoBus,            // no bus could be reached at the client's endpoint
  NoResponder,      // the bus knows no peer for the destination
  TimedOut,         // no answer (or no flush) within the time-out
  Failed,           // any other failure: a server refused for its TLS, lost
                    // connection, invalid destination or source identity
  InvalidEndpoint,  // the endpoint list is refused as a whole, before any
                    // dialing: a scheme other than nats:// and tls://, or both;
                    // or an inbox prefix whose answers the service never sends
  NotPermitted,     // the bus refused a publication or a subscription the send
                    // needed (its subject or its inbox); LastRefusal names it
  NotAuthorized,    // the bus refused the login
};

// A connection to the service bus under one source identity; the base of the
// message clients.
//
// The bus is NATS. A client dials nats://127.0.0.1:<port>, where port is the
// first construction argument; the environment variable ORVA_BUS_URL
// overrides it with one NATS URL or a comma-separated list
// ("nats://user:password@host:port", "tls://host:port", ...), tried in order:
// the first endpoint that takes the connection serves. The user information
// is everything before the last '@', so a password may hold '@', '/' or ':',
// but not a comma, which separates the list. The second construction
// argument, the instance, is kept for the caller to read; it selects nothing
// on NATS. An endpoint is never printed or logged, since it may hold a
// password.
//
// A tls:// endpoint requires TLS: a server that offers none is refused
// before the credentials leave, and the server's certificate must chain to a
// CA that OpenSSL trusts (the system's store, or the file that SSL_CERT_FILE
// names) and name the URL's host. A list is all tls:// or all nats://
// (nats:// or no scheme); a list that mixes them, or holds another scheme,
// makes every send end with InvalidEndpoint without dialing.
//
// ORVA_BUS_INBOX_PREFIX, when set and not empty, is the prefix of the
// inboxes answers come back to, for a bus that keeps each user to inboxes
// of its own: "_INBOX" (the default) or "_INBOX." followed by tokens of
// letters, digits, '-' and '_' ("_INBOX.app"), at most 200 bytes, the reply
// subjects the ZeroConfig service answers. Any other prefix ("_INBOX_app")
// would wait for answers that never come, so it makes every send end with
// InvalidEndpoint without dialing, LastRefusal naming it.
//
// What the bus refuses is reported at once, not after the time-out: a
// publication or a subscription a send needs that the bus's permissions
// deny (the destination's subject, or the inbox's) ends the send with
// NotPermitted, a refused login with NotAuthorized.
//
// Clients own no connection: every send borrows the one connection that the
// process keeps for the endpoint list and inbox prefix in force (read at
// each send) and the client's identity, and that all clients and threads share. A send under
// another list, prefix or identity gets a connection for that one, and the
// connection it replaces closes once no send uses it. A connection that has
// been lost is never used again: the next send connects anew, once; there is
// no reconnect loop. A network that fails without closing the connection is
// noticed by its pings (one every 2 s, the connection given up when two go
// unanswered), within about six seconds. The connection stays open until the process ends; a
// child made by fork() connects on its own.
//
// One send, connecting or waiting for another send's connecting included,
// takes at most its time-out, whatever the list holds: endpoints are dialed
// one at a time, each within the time left divided by the endpoints not yet
// tried, so the time one leaves unused goes to those after it, and a host
// name's lookup counts against that share (each attempt runs on a short-lived
// thread of its own, which a send walks away from when its share ends). Only
// the endpoints given are dialed, never servers a cluster announces. A
// refused login ends the send (Failed) without trying the next endpoint; an
// endpoint refused for its TLS is passed over for the next one. The
// connection's socket is close-on-exec, so programs the caller starts do not
// inherit it.
//
// One client is used by one thread at a time; separate clients are
// independent, though they share the connection. The first connection of a
// process initialises the NATS library, which from then on keeps a few
// threads of its own until the process ends and has SIGPIPE ignored.
class ZEROCONFIG_EXPORT Client {
 public:
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  virtual ~Client();

  // The time-out of every send, in milliseconds (5000 unless a caller sets
  // it). The library only reads it, without a lock: writing it while any
  // call of the library runs, in any thread, is a data race, so callers set
  // it before they start sending.
  static int gDefMSTimeOut;

  // The identity the client sends under: the "Orva-Source" header of every
  // message and the name of its bus connection. Until it is set, messages
  // carry no such header. An identity holding anything but printable ASCII,
  // or a quotation mark or backslash, makes every send fail.
  void SetSourceID(const char* id);

  // The outcome of the last send.
  SendStatus LastStatus() const noexcept { return status_; }

  // What was refused in the last send, in words, when it ended NotPermitted
  // (`publish to "<subject>"`, `subscription to "<inbox>.*"`) or was refused
  // for its inbox prefix (`ORVA_BUS_INBOX_PREFIX "<prefix>"`); empty otherwise.
  const std::string& LastRefusal() const noexcept { return refusal_; }

  // The second construction argument, as given.
  int Instance() const noexcept { return instance_; }

 protected:
  // `port` makes the default endpoint; `instance` is kept as given.
  Client(int port, int instance);

  int Port() const noexcept { return port_; }
  const std::string& SourceID() const noexcept { return source_id_; }

  // Ends a send with `status`; `refusal` names what was refused, if anything.
  void SetStatus(SendStatus status, std::string refusal = {}) {
    status_ = status;
    refusal_ = std::move(refusal);
  }

 private:
  const int port_;
  const int instance_;
  std::string source_id_;
  SendStatus status_ = SendStatus::NotSent;
  std::string refusal_;
};

}  // namespace ORVA::ServiceBus::Controller
