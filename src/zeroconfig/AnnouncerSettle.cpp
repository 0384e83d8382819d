// How the announcer ends each request of a node: its next step, state and
// reason.

#include <algorithm>
#include <string>
#include <utility>

#include "platform/bus/InboxSubject.h"
#include "zeroconfig/AnnouncerParts.h"

namespace ORVA::ZeroConfig::announcing {

using ServiceBus::Controller::InboxPrefixRefusal;

namespace {

constexpr auto kLongestRetry = std::chrono::seconds(1);

// How long a node waits before it tries again: a second, or its renewal
// period when that is shorter, never less than a millisecond.
Clock::duration RetryWait(Clock::duration renewal) {
  return std::max<Clock::duration>(std::min<Clock::duration>(renewal, kLongestRetry),
                                   std::chrono::milliseconds(1));
}
// Why a send on `bus` (null: the environment's) did not go through.
std::string WhyNot(SendStatus status, std::chrono::milliseconds time_out, const ClientBus* bus) {
  switch (status) {
    case SendStatus::NoBus:
      return "no bus";
    case SendStatus::NoResponder:
      return "no ZeroConfig service on the bus takes announcements";
    case SendStatus::TimedOut:
      return "no answer from the ZeroConfig service within " + std::to_string(time_out.count()) +
             " ms";
    case SendStatus::NotAuthorized:
      return "the bus refused the login";
    case SendStatus::InvalidEndpoint:
      if (std::string prefix = bus != nullptr ? bus->PrefixRefusal() : InboxPrefixRefusal();
          !prefix.empty()) {
        return prefix + " is not an inbox prefix the service answers";
      }
      return bus != nullptr ? "the client's URLs are not a usable list of bus URLs"
                            : "ORVA_BUS_URL is not a usable list of bus URLs";
    default:
      return "the bus connection failed";
  }
}

// True for the ends of a send that no retry would change.
bool IsRefusal(SendStatus status) {
  return status == SendStatus::NotPermitted || status == SendStatus::NotAuthorized;
}

}  // namespace

void Announcers::SettleWaiting(Process& process, Channel& channel, SendStatus failure) {
  // Every node waiting for this connection learns why there is none.
  std::deque<std::shared_ptr<Node>> waiting;
  waiting.swap(channel.withdrawals);
  for (const std::shared_ptr<Node>& node : waiting) {
    if (node->step == Step::Queued) Settle(process, *node, failure, {});
  }
  waiting.clear();
  waiting.swap(channel.queue);
  for (const std::shared_ptr<Node>& node : waiting) {
    if (node->step == Step::Queued && !node->withdrawing) Settle(process, *node, failure, {});
  }
}

void Announcers::Settle(Process& process, Node& node, SendStatus status, const Verdict& verdict) {
  if (node.withdrawing) {
    SettleWithdrawal(process, node, status, verdict);
    return;
  }
  const bool answered = status == SendStatus::Sent;
  if (answered && verdict.accepted) {
    node.state = State::Announced;
    node.reason.clear();
    node.lapses = node.sent + node.order.ttl;
  } else if (answered && !verdict.temporary) {
    node.state = State::Refused;
    node.reason = verdict.reason;
    node.may_be_stored = false;
  } else if (IsRefusal(status)) {
    // The bus never let the announcement through.
    node.state = State::Refused;
    node.reason = status == SendStatus::NotPermitted ? node.refusal
                                                     : WhyNot(status, {}, node.channel->bus.get());
    node.may_be_stored = false;
  } else {
    node.state = State::Retrying;
    node.reason =
        answered ? verdict.reason : WhyNot(status, node.order.time_out, node.channel->bus.get());
  }
  node.changed.notify_all();
  if (node.stopping) {
    if (node.may_be_stored) {
      Withdraw(node);
    } else {
      Finish(process, node);
    }
    return;
  }
  if (node.state == State::Refused) {
    node.step = Step::Resting;
    return;
  }
  const auto wait = node.state == State::Announced ? node.renewal : RetryWait(node.renewal);
  Schedule(process, node, ProcessClock().Now() + wait, Step::Waiting);
}

void Announcers::SettleWithdrawal(Process& process, Node& node, SendStatus status,
                                  const Verdict& verdict) {
  // A withdrawal not written within the bus time-out is given up: the node
  // expires by its TTL. One written, answered "try again" or not at all, is
  // sent again while the node may still be online.
  // A withdrawal the bus refuses is refused again on every try.
  const bool answered =
      (status == SendStatus::Sent && (verdict.accepted || !verdict.temporary)) || IsRefusal(status);
  const auto next = ProcessClock().Now() + RetryWait(node.renewal);
  const auto until =
      node.stopped + (node.withdrawn_on != nullptr ? Clock::duration(node.order.ttl)
                                                   : Clock::duration(node.order.time_out));
  if (answered || next >= until) {
    Finish(process, node);
    return;
  }
  Schedule(process, node, next, Step::Waiting);
}

void Announcers::EndRequest(Process& process, Node& node) {
  process.awaited.erase(node.request);
  node.request_on.reset();
  node.bus_request = 0;
  if (!node.withdrawing) --node.channel->in_flight;
  Unschedule(process, node);
}

void Announcers::Abandon(Process& process, Node& node) {
  if (std::shared_ptr<BusConnection> connection = node.request_on.lock()) {
    connection->Abandon(node.bus_request);
    process.released.push_back(std::move(connection));
  }
  node.request_on.reset();
  node.bus_request = 0;
}

void Announcers::Withdraw(Node& node) {
  node.withdrawing = true;
  Queue(node);
}

void Announcers::Queue(Node& node) {
  node.step = Step::Queued;
  (node.withdrawing ? node.channel->withdrawals : node.channel->queue)
      .push_back(node.shared_from_this());
}

void Announcers::Schedule(Process& process, Node& node, Clock::time_point when, Step step) {
  node.step = step;
  node.due = when;
  process.timers.emplace(when, &node);
}

void Announcers::Unschedule(Process& process, Node& node) {
  process.timers.erase({node.due, &node});
}

void Announcers::Finish(Process& process, Node& node) {
  node.step = Step::Done;
  node.withdrawn_on.reset();
  node.changed.notify_all();
  if (node.holds_name) {
    node.holds_name = false;
    const auto hold = node.channel->holds.find(node.order.name_key);
    if (--hold->second.withdrawals == 0) {
      // The later nodes of its name go now, in the order they came.
      for (const std::shared_ptr<Node>& held : hold->second.held) {
        if (held->step == Step::Held) Queue(*held);
      }
      node.channel->holds.erase(hold);
    }
  }
  // The thread lets go of a client's channel that nothing travels on now.
  if (--node.channel->nodes == 0 && node.channel->bus != nullptr) process.wake.notify_one();
  process.nodes.erase(&node);  // its Announcement, or a queue, may still hold it
}

}  // namespace ORVA::ZeroConfig::announcing
