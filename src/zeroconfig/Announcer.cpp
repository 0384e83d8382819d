#include "zeroconfig/Announcer.h"

#include <algorithm>
#include <utility>

#include "platform/NoDestructor.h"
#include "protocol/BusProtocol.h"
#include "zeroconfig/AnnouncerParts.h"

namespace ORVA::ZeroConfig {
namespace announcing {

Announcers& Announcers::Instance() {
  // Never destroyed, so that Announcements destroyed at exit, and the
  // thread that still runs then, find it whole.
  static Utility::NoDestructor<Announcers> announcers;
  return *announcers;
}

Process* Announcers::Current() {
  if (forked_) {
    // The parent's announcer has no thread here; its nodes stay the
    // parent's, neither renewed nor withdrawn by this process.
    if (current_ != nullptr) inherited_.push_back(std::move(current_));
    current_.reset();
    forked_ = false;
  }
  return current_.get();
}

std::shared_ptr<Node> Announcers::Start(Announcer::Order order,
                                        std::shared_ptr<const ClientBus> bus) {
  std::unique_lock lock(mutex_);
  Process* process = Current();
  if (process == nullptr) {
    auto fresh = std::make_unique<Process>();
    fresh->thread = std::thread([this, raw = fresh.get()] { Run(*raw); });
    current_ = std::move(fresh);
    process = current_.get();
  }
  auto channel = std::find_if(
      process->channels.begin(), process->channels.end(), [&order, &bus](const Channel& c) {
        return c.bus == bus && (bus != nullptr || c.endpoints == order.endpoints);
      });
  if (channel == process->channels.end()) {
    channel = process->channels.emplace(process->channels.end(), order.endpoints, std::move(bus));
  }
  ++channel->nodes;
  auto node = std::make_shared<Node>(std::move(order), *process, *channel);
  process->nodes.emplace(node.get(), node);
  if (!node->order.refusal.empty()) {
    node->state = State::Refused;
    node->reason = node->order.refusal;
    node->step = Step::Resting;
    return node;
  }
  const auto hold = channel->holds.find(node->order.name_key);
  if (hold != channel->holds.end()) {
    node->step = Step::Held;
    hold->second.held.push_back(node);
    return node;
  }
  Queue(*node);
  process->wake.notify_one();
  return node;
}

void Announcers::Stop(Node& node) {
  std::unique_lock lock(mutex_);
  if (!IsOurs(node)) return;
  Process& process = *node.owner;
  const auto now = ProcessClock().Now();
  node.stopping = true;
  node.stopped = now;
  switch (node.step) {
    case Step::Waiting:
      Unschedule(process, node);
      if (node.may_be_stored) {
        Withdraw(node);
      } else {
        Finish(process, node);
      }
      break;
    case Step::Queued:
      // The queued announcement becomes the withdrawal, or nothing.
      if (node.may_be_stored) {
        Withdraw(node);
      } else {
        Finish(process, node);
      }
      break;
    case Step::Held:
    case Step::Resting:
      Finish(process, node);
      break;
    case Step::InFlight:
      // Withdrawn once answered: sent before the answer, the withdrawal
      // could reach another instance of the service ahead of the request
      // under way, which would store the node again.
    case Step::Done:
      break;
  }
  if (node.step != Step::Done) {
    node.holds_name = true;
    ++node.channel->holds[node.order.name_key].withdrawals;
  }
  Channel& channel = *node.channel;
  const auto connected = [&channel] {
    return channel.connection != nullptr && !channel.dialing && channel.connection->IsOpen();
  };
  if (node.step == Step::Queued && node.withdrawing && connected()) {
    // Nothing of the node is under way: the withdrawal is written from
    // here, sparing the wait for the announcer's thread.
    Outgoing request = Launch(process, channel, node, now);
    node.withdrawn_on = channel.connection;
    const std::shared_ptr<BusConnection> connection = node.withdrawn_on;
    // The thread learns of the answer's time-out when it is the first.
    if (process.timers.begin()->second == &node) process.wake.notify_one();
    lock.unlock();
    request.bus_request = connection->Send(
        kWithdrawSubject, node.order.withdrawal,
        [this, &process, id = request.id](SendOutcome outcome, DString answer) {
          Deliver(process, {id, std::move(outcome), std::move(answer)});
        },
        kAnnouncerSourceID);
    lock.lock();
    if (request.bus_request != 0) {
      Left(process, request);
      lock.unlock();
      connection->Flush(Clock::now() + node.order.time_out);
      return;
    }
    if (process.awaited.count(request.id) != 0) {
      node.withdrawn_on.reset();
      EndRequest(process, node);
      Settle(process, node, SendStatus::Failed, {});
      process.wake.notify_one();
    }
    return;
  }
  process.wake.notify_one();
  // Returns once the announcer's thread has written the withdrawal, or at
  // once without a bus to write it to; the announcer takes the answer.
  node.changed.wait_until(lock, Clock::now() + node.order.time_out, [&node, &connected] {
    return node.step == Step::Done || node.withdrawn_on != nullptr || !connected();
  });
  const std::shared_ptr<BusConnection> connection = node.withdrawn_on;
  lock.unlock();
  // Flushed, so that the server has the withdrawal even when the process
  // ends next.
  if (connection != nullptr) connection->Flush(Clock::now() + node.order.time_out);
}

State Announcers::StateOf(const Node& node) {
  const std::lock_guard lock(mutex_);
  if (!IsOurs(node)) return State::Withdrawn;
  return Lapsed(node) ? State::Retrying : node.state;
}

std::string Announcers::ReasonOf(const Node& node) {
  const std::lock_guard lock(mutex_);
  if (!IsOurs(node)) return std::string();
  return Lapsed(node) ? "its renewals fell behind its TTL: the service may show it offline "
                        "until one is taken"
                      : node.reason;
}

State Announcers::WaitForAnswer(const Node& node, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!IsOurs(node)) return State::Withdrawn;
  node.changed.wait_for(lock, timeout, [&node] { return node.state != State::Pending; });
  return Lapsed(node) ? State::Retrying : node.state;
}

}  // namespace announcing

using announcing::Announcers;

std::shared_ptr<Announcer::Node> Announcer::Start(Order order,
                                                  std::shared_ptr<const ClientBus> bus) {
  return Announcers::Instance().Start(std::move(order), std::move(bus));
}

void Announcer::Stop(Node& node) { Announcers::Instance().Stop(node); }

Announcer::State Announcer::StateOf(const Node& node) {
  return Announcers::Instance().StateOf(node);
}

std::string Announcer::ReasonOf(const Node& node) { return Announcers::Instance().ReasonOf(node); }

Announcer::State Announcer::WaitForAnswer(const Node& node, std::chrono::milliseconds timeout) {
  return Announcers::Instance().WaitForAnswer(node, timeout);
}

}  // namespace ORVA::ZeroConfig
