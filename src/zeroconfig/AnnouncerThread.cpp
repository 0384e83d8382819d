// The announcer's thread: what it takes (dials, answers, refusals, timers)
// and what it sends.

#include <algorithm>
#include <utility>

#include "protocol/BusProtocol.h"
#include "zeroconfig/AnnouncerParts.h"

namespace ORVA::ZeroConfig::announcing {

// One thread runs this loop over a process's announcements: it takes finished dials, answers and
// due timers, lets each channel pick what may go, and then sends with the lock let go. Bus
// callbacks and dial threads store what they bring under the lock and wake the loop, which settles
// it. Launch gives a request its number, its place in awaited and its timer before it is sent, and
// Left notes afterwards which connection carries it. An answer, a time-out or a failed send then
// ends in Settle. Pump comes after the three takes, so it sees the places they freed.
void Announcers::Run(Process& process) {
  std::unique_lock lock(mutex_);
  while (true) {
    TakeDials(process);
    TakeAnswers(process);
    TakeTimers(process);
    for (Channel& channel : process.channels) Pump(process, channel, process.outgoing);
    ReleaseIdleClientChannels(process);
    if (!process.outgoing.empty() || !process.released.empty() || !process.released_buses.empty()) {
      // Sent, and lost connections let go, without the lock: answers keep
      // arriving meanwhile, and nobody else touches what is being sent.
      lock.unlock();
      process.released.clear();
      process.released_buses.clear();
      for (Outgoing& request : process.outgoing) {
        const Announcer::Order& order = request.node->order;
        const DString& payload = request.withdrawal ? order.withdrawal : order.announcement;
        const char* const subject = request.withdrawal ? kWithdrawSubject : kAnnounceSubject;
        // The callback carries the request's number, not its node: an answer to a request that has
        // ended meanwhile finds no entry in awaited and is dropped. A return of 0 means nothing
        // was sent, so the node is settled as Failed below.
        request.bus_request = request.connection->Send(
            subject, payload,
            [this, &process, id = request.id](SendOutcome outcome, DString answer) {
              Deliver(process, {id, std::move(outcome), std::move(answer)});
            },
            kAnnouncerSourceID);
        (request.bus_request != 0 ? process.sent : process.failed).push_back(request);
      }
      process.outgoing.clear();
      lock.lock();
      // Nodes in flight are finished only here, on this thread: each one
      // sent is still whole.
      for (const Outgoing& request : process.sent) Left(process, request);
      process.sent.clear();
      for (const Outgoing& request : process.failed) {
        if (process.awaited.count(request.id) == 0) continue;  // answered after all
        Node& node = *request.node;
        EndRequest(process, node);
        Settle(process, node, SendStatus::Failed, {});
      }
      process.failed.clear();
      // Answers and dials may have been stored while the lock was let go, and their notify found
      // nobody waiting. The loop starts over to take them before it may sleep.
      continue;
    }
    // The waits below have no predicate, so work already stored must be looked for first: its
    // notify has passed and would not come again.
    if (!process.answers.empty()) continue;
    const bool dial_ended = std::any_of(process.channels.begin(), process.channels.end(),
                                        [](const Channel& c) { return c.dialed; });
    if (dial_ended) continue;
    if (process.timers.empty()) {
      process.wake.wait(lock);
    } else {
      // A copy: the timer may be erased while the thread waits.
      const Clock::time_point next = process.timers.begin()->first;
      process.wake.wait_until(lock, ProcessClock().WakeBy(next));
    }
  }
}

// Runs as the callback of a Send and takes the lock, so Send must be called without it. It only
// stores the answer; TakeAnswers works on it in the loop.
void Announcers::Deliver(Process& process, Answer answer) {
  const std::lock_guard lock(mutex_);
  process.answers.push_back(std::move(answer));
  process.wake.notify_one();
}

// Called with the lock held, once Send has returned. The node may have been stopped in between, so
// the request is matched by number before anything is written to the node.
void Announcers::Left(Process& process, const Outgoing& request) {
  Node& node = *request.node;
  // Answered already, or given up on meanwhile: the connection forgets it,
  // which is nothing when its answer came.
  if (process.awaited.count(request.id) == 0 || node.request != request.id) {
    request.connection->Abandon(request.bus_request);
    return;
  }
  node.request_on = node.channel->connection;
  node.bus_request = request.bus_request;
  if (request.withdrawal) {
    // Whoever waits on changed for this withdrawal to be written can now see the connection that
    // took it.
    node.withdrawn_on = node.channel->connection;
    node.changed.notify_all();
  }
}

void Announcers::TakeDials(Process& process) {
  for (Channel& channel : process.channels) {
    if (!channel.dialed) continue;
    // Joining under the lock cannot block on the dial thread: dialed is set while it holds the
    // lock, and nothing it does after letting the lock go needs it again.
    channel.dialer.join();  // it has just stored what it brought
    channel.dialing = false;
    channel.dialed = false;
    if (channel.dialed_connection != nullptr) {
      // The old connection is only moved aside here; Run destroys it after letting the lock go.
      process.released.push_back(std::move(channel.connection));
      channel.connection = std::move(channel.dialed_connection);
      // Makes Pump use this connection at least once even when its requests are refused already.
      // Without it a bus that refuses the inbox would be dialed over and over, and the nodes would
      // never get an outcome.
      channel.just_dialed = true;
      continue;
    }
    SettleWaiting(process, channel, channel.dial_failure);
  }
}

// Lets go of idle channels that have a bus of their own; those on the environment's bus, with a
// null bus, stay. Connection and bus are moved out before the erase, so that Run can destroy them
// unlocked, the connections before the buses.
void Announcers::ReleaseIdleClientChannels(Process& process) {
  for (auto channel = process.channels.begin(); channel != process.channels.end();) {
    if (channel->bus == nullptr || !channel->IsIdle()) {
      ++channel;
      continue;
    }
    if (channel->connection != nullptr) {
      process.released.push_back(std::move(channel->connection));
    }
    process.released_buses.push_back(std::move(channel->bus));
    channel = process.channels.erase(channel);
  }
}

void Announcers::TakeAnswers(Process& process) {
  std::vector<Answer> answers;
  answers.swap(process.answers);
  for (Answer& answer : answers) {
    const auto awaited = process.awaited.find(answer.id);
    if (awaited == process.awaited.end()) continue;  // given up on, or a repeat
    Node& node = *awaited->second;
    EndRequest(process, node);
    const SendStatus status = answer.outcome.status;
    if (status == SendStatus::NotPermitted) {
      node.refusal = "the bus refused the " + answer.outcome.refusal;
    }
    // Only a request that was Sent has an answer to read a verdict from; the other outcomes settle
    // with an empty one.
    Settle(process, node, status,
           status == SendStatus::Sent ? VerdictIn(answer.payload) : Verdict{});
  }
}

void Announcers::TakeTimers(Process& process) {
  const auto now = ProcessClock().Now();
  while (!process.timers.empty() && process.timers.begin()->first <= now) {
    Node& node = *process.timers.begin()->second;
    // Erased before the node is handled, since that may set a new timer for it.
    process.timers.erase(process.timers.begin());
    // A timer of a node in flight is its time-out. Any other timer ends a wait, and the node goes
    // back to its queue.
    if (node.step == Step::InFlight) {
      process.awaited.erase(node.request);
      // Launch counts announcements only, so a withdrawal that times out must not give back a
      // place it never took.
      if (!node.withdrawing) --node.channel->in_flight;
      Abandon(process, node);
      Settle(process, node, SendStatus::TimedOut, {});
    } else {
      Queue(node);
    }
  }
}

// Called with the lock held; it sends nothing itself but fills outgoing for Run. It dials only
// when a node waits, so a channel without work gets no new connection.
void Announcers::Pump(Process& process, Channel& channel, std::vector<Outgoing>& outgoing) {
  // Nodes stopped while queued leave the queues as they come to the front.
  while (!channel.withdrawals.empty() && channel.withdrawals.front()->step != Step::Queued) {
    channel.withdrawals.pop_front();
  }
  while (!channel.queue.empty() &&
         (channel.queue.front()->step != Step::Queued || channel.queue.front()->withdrawing)) {
    channel.queue.pop_front();
  }
  // Withdrawals go first. The time-out of the node in front also limits the dial made for it.
  const Node* const first = !channel.withdrawals.empty() ? channel.withdrawals.front().get()
                            : !channel.queue.empty()     ? channel.queue.front().get()
                                                         : nullptr;
  if (first == nullptr || channel.dialing) return;
  // Lost, or refused its inbox: dialed anew, which lends the connection the
  // bus would lend a send starting now.
  if (channel.connection != nullptr &&
      (!channel.connection->IsOpen() ||
       (!channel.just_dialed && channel.connection->RequestsRefused()))) {
    process.released.push_back(std::move(channel.connection));
  }
  if (channel.connection == nullptr) {
    Dial(process, channel, first->order.time_out);
    return;
  }
  // The connection has had its one free use: from the next pass on, a refusal of its requests
  // makes Pump dial anew.
  channel.just_dialed = false;
  const auto now = ProcessClock().Now();
  while (!channel.withdrawals.empty()) {
    const std::shared_ptr<Node> queued = std::move(channel.withdrawals.front());
    channel.withdrawals.pop_front();
    if (queued->step == Step::Queued) outgoing.push_back(Launch(process, channel, *queued, now));
  }
  // Only announcements are held to the window; the withdrawals above all go. With one place free
  // and three nodes queued, one is launched and two wait until an answer or a time-out frees a
  // place.
  while (!channel.queue.empty() && channel.in_flight < Announcer::kRequestsInFlight) {
    const std::shared_ptr<Node> queued = std::move(channel.queue.front());
    channel.queue.pop_front();
    if (queued->step == Step::Queued && !queued->withdrawing) {
      outgoing.push_back(Launch(process, channel, *queued, now));
    }
  }
}

Outgoing Announcers::Launch(Process& process, Channel& channel, Node& node, Clock::time_point now) {
  // Each launch gets a new number, also when a node is sent again. If request 7 timed out and the
  // node went again as 8, a late answer to 7 finds nothing in awaited and cannot settle 8.
  node.request = ++process.last_request;
  process.awaited.emplace(node.request, &node);
  if (!node.withdrawing) {
    ++channel.in_flight;
    node.may_be_stored = true;  // it may be taken even unanswered
  }
  node.sent = now;
  Schedule(process, node, now + node.order.time_out, Step::InFlight);
  return {channel.connection.get(), &node, node.request, node.withdrawing};
}

// Borrow may take as long as time_out, so it gets a thread of its own. The caller holds the lock,
// and the result comes back through the channel's dialed fields, which TakeDials reads.
void Announcers::Dial(Process& process, Channel& channel, std::chrono::milliseconds time_out) {
  channel.dialing = true;
  // Destructors waiting for their withdrawals to be written wait no more.
  for (const std::shared_ptr<Node>& node : channel.withdrawals) node->changed.notify_all();
  try {
    // The thread keeps a reference to the channel, which must therefore stay in place until
    // TakeDials has joined it.
    channel.dialer = std::thread([this, &process, &channel, time_out] {
      SendStatus failure = SendStatus::NoBus;
      std::shared_ptr<BusConnection> connection;
      try {
        const ClientBus& bus = channel.bus != nullptr ? *channel.bus : *ClientBus::Environment();
        connection = bus.Borrow(channel.endpoints, Clock::now() + time_out, failure);
      } catch (...) {
        // An exception leaving the thread's function would end the process, so it becomes a failed
        // dial.
        failure = SendStatus::Failed;
      }
      const std::lock_guard lock(mutex_);
      channel.dialed_connection = std::move(connection);
      channel.dial_failure = failure;
      channel.dialed = true;
      process.wake.notify_one();
    });
  } catch (const std::system_error&) {
    // No thread for the dial: the nodes wait for the next try.
    channel.dialing = false;
    SettleWaiting(process, channel, SendStatus::Failed);
  }
}

}  // namespace ORVA::ZeroConfig::announcing
