/*
 * Takes node announcements and withdrawals off the bus, has the registry carry them out and
 * answers the asker. A request is parsed in the delivery callback, where an unreadable one is
 * refused on the spot; a readable one moves with its own copy of the message into the write lane
 * of its node. There the nodes file is checked, the registry is called and the reply is sent.
 * RequestError leads to a final refusal, StoreError or a full lane to one that invites another
 * try. Outcomes of announcements are counted, those of withdrawals are only logged.
 */
#include "AnnouncementEndpoints.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "Answer.h"
#include "Request.h"
#include "protocol/BusProtocol.h"

namespace zeroconfig::service {
namespace {

using ORVA::ZeroConfig::kAnnounceSubject;
using ORVA::ZeroConfig::kQueueGroup;
using ORVA::ZeroConfig::kWithdrawSubject;

// Why a request finds its write lane full; the asker may try again.
constexpr char kBusy[] = "the registry is busy: too many writes wait; try again";

}  // namespace

AnnouncementEndpoints::AnnouncementEndpoints(const Catalog& catalog, Registry& registry,
                                             WriteLanes& lanes, AnnouncementCounts& announcements,
                                             const Log& log)
    : catalog_(catalog),
      registry_(registry),
      lanes_(lanes),
      announcements_(announcements),
      log_(log) {}

// The callbacks, and the lane tasks they start, hold `this` and a reference to `bus`, so both must
// stay alive until the subscriptions have ended and the queued tasks have run.
void AnnouncementEndpoints::Serve(ServiceConnection& bus) {
  bus.QueueSubscribe(
      kAnnounceSubject, kQueueGroup,
      [this, &bus](const BusMessage& message) { OnAnnounce(bus, message); }, "announce");
  bus.QueueSubscribe(
      kWithdrawSubject, kQueueGroup,
      [this, &bus](const BusMessage& message) { OnWithdraw(bus, message); }, "withdraw");
  log_.Event(std::string("serving ") + kAnnounceSubject + " and " + kWithdrawSubject +
             " with the registry of " + NodeCount(registry_.size()));
}

// Parsing comes before the lane because the lane key is made of the type and name inside the
// payload. What cannot be read therefore takes up no place in a lane.
void AnnouncementEndpoints::OnAnnounce(ServiceConnection& bus, const BusMessage& message) const {
  Announced announced;
  try {
    announced = ReadAnnouncement(message.payload);
  } catch (const RequestError& error) {
    RefuseAnnouncement(bus, message, error.what(), Refusal::Invalid);
    return;
  }
  // The key has to be built before the next statement moves `announced` into the task; it is a
  // string of its own and does not depend on the moved node.
  const std::string lane_key = LaneKey(announced.node.ServiceType, announced.node.ServiceName);
  if (!InLane(message, lane_key,
              [this, &bus, announced = std::move(announced)](const BusMessage& owned) {
                StoreAnnouncement(bus, owned, announced);
              })) {
    // By now `announced` has been moved from, so the refusal uses just the message and a fixed
    // text. RefuseForNow does not count, hence the count here.
    announcements_.Refused(Refusal::Unavailable);
    RefuseForNow(bus, message, kBusy, "an announcement");
  }
}

// Runs inside the node's lane. Acceptance, RequestError and StoreError each lead to one count and
// one reply; the two handlers return early so that the acceptance at the end is not sent as well.
void AnnouncementEndpoints::StoreAnnouncement(ServiceConnection& bus, const BusMessage& message,
                                              const Announced& announced) const {
  const Node& node = announced.node;
  // Why a RequestError refuses it, by how far it came.
  Refusal refusal = Refusal::FileNode;
  try {
    // The nodes file is looked up when the write runs, not when the request arrived, so a wait in
    // the lane does not leave the check with an old answer.
    if (IsFileNode(node.ServiceType, node.ServiceName)) {
      throw RequestError("the nodes file holds a node of that type and name");
    }
    // Must be set before the call: a RequestError thrown by Announce is then counted as
    // "registry", while one thrown by the check above keeps "file_node".
    refusal = Refusal::Registry;
    const Registry::Stored stored = registry_.Announce(announced);
    // A renewal is counted and answered like any other acceptance but leaves no log line, so a
    // node that keeps renewing its TTL does not fill the log.
    if (stored != Registry::Stored::Renewed) {
      log_.Event(std::string(stored == Registry::Stored::New ? "announced " : "changed ") +
                 LogName(node.ServiceType, node.ServiceName) + " at " + LogField(node.HostName) +
                 ":" + std::to_string(node.TCPPort) + ", TTL " +
                 std::to_string(announced.ttl_seconds) + " s, by " + SenderOf(message));
    }
    announcements_.Accepted();
  } catch (const RequestError& error) {
    RefuseAnnouncement(bus, message, error.what(), refusal);
    return;
  } catch (const StoreError& error) {
    announcements_.Refused(Refusal::Unavailable);
    RefuseForNow(bus, message, error.what(), "an announcement");
    return;
  }
  // Stands outside the try block, so that an exception while replying is not taken for a refusal
  // of a node that is already stored.
  bus.Reply(message, WriteAcceptance());
}

// Shared by announcements and withdrawals. It leaves the counting to the caller, since withdrawals
// have no counters; the `true` given to WriteRefusal is what tells the asker to try again.
void AnnouncementEndpoints::RefuseForNow(ServiceConnection& bus, const BusMessage& message,
                                         std::string_view reason, std::string_view what) const {
  log_.Warning("cannot take " + std::string(what) + " from " + SenderOf(message) + ": " +
               std::string(reason));
  message.Failed(reason);
  bus.Reply(message, WriteRefusal(reason, true));
}

// Unlike RefuseForNow this counts by itself, under the kind the caller gives, and its answer
// carries no invitation to retry.
void AnnouncementEndpoints::RefuseAnnouncement(ServiceConnection& bus, const BusMessage& message,
                                               std::string_view reason, Refusal refusal) const {
  log_.Warning("refused an announcement from " + SenderOf(message) + ": " + LogField(reason));
  announcements_.Refused(refusal);
  message.Failed(reason);
  bus.Reply(message, WriteRefusal(reason));
}

// Follows the same path as OnAnnounce, without touching the counters.
void AnnouncementEndpoints::OnWithdraw(ServiceConnection& bus, const BusMessage& message) const {
  NodeName name;
  try {
    name = ReadWithdrawal(message.payload);
  } catch (const RequestError& error) {
    RefuseWithdrawal(bus, message, error.what());
    return;
  }
  // Built first for the same reason as in OnAnnounce: the capture below moves `name` away.
  const std::string lane_key = LaneKey(name.ServiceType, name.ServiceName);
  if (!InLane(message, lane_key, [this, &bus, name = std::move(name)](const BusMessage& owned) {
        StoreWithdrawal(bus, owned, name);
      })) {
    RefuseForNow(bus, message, kBusy, "a withdrawal");
  }
}

// Withdrawing a node the registry does not hold is no error: the asker gets an acceptance that
// says nothing was found, so repeating a withdrawal does no harm.
void AnnouncementEndpoints::StoreWithdrawal(ServiceConnection& bus, const BusMessage& message,
                                            const NodeName& name) const {
  bool known = false;
  try {
    if (IsFileNode(name.ServiceType, name.ServiceName)) {
      throw RequestError("the nodes file holds a node of that type and name");
    }
    known = registry_.Withdraw(name);
    log_.Event("withdrew " + LogName(name.ServiceType, name.ServiceName) + " by " +
               SenderOf(message) + (known ? "" : " (it was not announced)"));
  } catch (const RequestError& error) {
    RefuseWithdrawal(bus, message, error.what());
    return;
  } catch (const StoreError& error) {
    RefuseForNow(bus, message, error.what(), "a withdrawal");
    return;
  }
  bus.Reply(message, known ? WriteAcceptance() : WriteAcceptanceOfNoNode());
}

void AnnouncementEndpoints::RefuseWithdrawal(ServiceConnection& bus, const BusMessage& message,
                                             std::string_view reason) const {
  log_.Warning("refused a withdrawal from " + SenderOf(message) + ": " + LogField(reason));
  message.Failed(reason);
  bus.Reply(message, WriteRefusal(reason));
}

// Compares type and name exactly, upper and lower case included, by a linear scan of the file's
// nodes.
bool AnnouncementEndpoints::IsFileNode(std::string_view service_type,
                                       std::string_view service_name) const {
  // Fetched once, so that begin and end belong to the same list.
  const auto nodes = catalog_.Nodes();
  return std::any_of(nodes->begin(), nodes->end(), [&](const Node& node) {
    return node.ServiceType == service_type && node.ServiceName == service_name;
  });
}

// The newline keeps pairs apart that would otherwise run together: type "ab" with name "c" and
// type "a" with name "bc" would both give "abc".
std::string AnnouncementEndpoints::LaneKey(std::string_view service_type,
                                           std::string_view service_name) {
  std::string key(service_type);
  key += '\n';
  key += service_name;
  return key;
}

// The copy is made before Submit, while the message is still valid. It is held by a shared
// pointer, so copies of the task share one request instead of each copying it.
bool AnnouncementEndpoints::InLane(const BusMessage& message, std::string_view lane_key,
                                   std::function<void(const BusMessage&)> handle) const {
  // What the message's views point to lives only during this call. The
  // request counts once answered: when the task lets it go.
  return lanes_.Submit(lane_key, [request = std::make_shared<const HandedOnRequest>(message),
                                  handle = std::move(handle)]() mutable {
    handle(request->message());
    // Lets the request go as soon as it is handled, even if the lane keeps the task object longer;
    // the lambda is mutable for this.
    request.reset();
  });
}

}  // namespace zeroconfig::service
