#include "zeroconfig/Announcer.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/NoDestructor.h"
#include "platform/bus/AnswerInbox.h"
#include "platform/bus/InboxSubject.h"
#include "platform/bus/SharedConnection.h"
#include "zeroconfig/BusProtocol.h"
#include "zeroconfig/Verdict.h"

namespace ORVA::ZeroConfig {

namespace {

using ServiceBus::Controller::AnswerInbox;
using ServiceBus::Controller::BusConnection;
using ServiceBus::Controller::BusRefusal;
using ServiceBus::Controller::InboxPrefixRefusal;
using ServiceBus::Controller::SendStatus;
using ServiceBus::Controller::SharedConnection;
using Clock = std::chrono::steady_clock;
using State = Announcer::State;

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

struct Process;
struct Channel;

// Where a node is: held back until an earlier node of its name on its bus
// is withdrawn, waiting for its next send (on the timer), queued for
// a slot or a connection, awaiting an answer (on the timer with its give-up
// time), resting after a refusal, or done (withdrawn, or nothing to
// withdraw) once its Announcement stopped it.
enum class Step { Held, Waiting, Queued, InFlight, Resting, Done };

}  // namespace

struct Announcer::Node : std::enable_shared_from_this<Announcer::Node> {
  Node(Order what, Process& process, Channel& bound_for)
      : order(std::move(what)),
        renewal(std::chrono::duration_cast<Clock::duration>(order.ttl) / 3),
        owner(&process),
        channel(&bound_for) {}

  const Order order;
  const Clock::duration renewal;
  Process* const owner;    // the announcer of the process that made it
  Channel* const channel;  // the connection it travels on

  // The rest is guarded by the announcers' mutex.
  State state = State::Pending;
  std::string reason;
  Step step = Step::Queued;
  bool stopping = false;       // its Announcement is going
  bool withdrawing = false;    // the request queued or in flight is the withdrawal
  bool may_be_stored = false;  // an announcement of it may have been taken
  bool holds_name = false;     // later nodes of its name wait for its withdrawal
  Clock::time_point due;       // Waiting: when to send; InFlight: when to give up
  std::uint64_t request = 0;   // InFlight: the request's id
  Clock::time_point sent;      // InFlight: when the request left
  // Announced: when the service may show the node offline, its TTL after
  // the last accepted announcement left (the service stamps it on storing,
  // later than that). Unless a renewal is taken by then, it reports
  // Retrying from then on, with a reason of its own.
  Clock::time_point lapses;
  std::string refusal;  // what the bus refused it, in words
  // When its Announcement stopped it: the withdrawal is tried for the bus
  // time-out from then until written, and once written is retried until
  // the TTL has run out, when the node has expired whatever became of it.
  Clock::time_point stopped;
  // The connection the withdrawal was last written to; null until it was.
  std::shared_ptr<BusConnection> withdrawn_on;
  // Waited on by WaitForAnswer and Stop; only the node's own process
  // touches it, so a child never meets its parent's waiters.
  mutable std::condition_variable changed;
};

namespace {

using Node = Announcer::Node;

// One endpoint list's connection and the nodes that travel on it.
// The nodes of one name that wait for the withdrawals of earlier nodes of
// that name, so that the service meets a withdrawal before the announcement
// that follows it, whichever instance takes each.
struct NameHold {
  std::size_t withdrawals = 0;
  std::vector<std::shared_ptr<Node>> held;
};

struct Channel {
  Channel(std::vector<std::string> list, std::shared_ptr<const ClientBus> client_bus)
      : endpoints(std::move(list)), bus(std::move(client_bus)) {}

  // True while nothing travels on it, or is about to: a client's channel
  // then goes, and its bus with it.
  bool IsIdle() const {
    return nodes == 0 && !dialing && !dialed && queue.empty() && withdrawals.empty() &&
           holds.empty();
  }

  const std::vector<std::string> endpoints;
  // A client's bus; null for the process's shared connection to `endpoints`.
  std::shared_ptr<const ClientBus> bus;
  std::size_t nodes = 0;               // the nodes bound for it that are not done
  std::unique_ptr<AnswerInbox> inbox;  // null until dialed, and once the connection is lost
  // Announcements due, waiting for a slot or a connection; a node stopped
  // meanwhile stays here, alive, until it comes to the front.
  std::deque<std::shared_ptr<Node>> queue;
  // Withdrawals, waiting only for a connection: they take no slot, so that
  // a destructor never waits for other nodes' answers.
  std::deque<std::shared_ptr<Node>> withdrawals;
  std::size_t in_flight = 0;  // announcements awaiting their answers
  // By Order::name_key: a withdrawal orders only what follows it on the
  // same bus.
  std::unordered_map<std::size_t, NameHold> holds;

  // A dial under way on a thread of its own, and what it brought.
  std::thread dialer;
  bool dialing = false;
  bool dialed = false;
  std::unique_ptr<AnswerInbox> dialed_inbox;
  SendStatus dial_failure = SendStatus::NoBus;
};

// A request that leaves once the lock is let go.
struct Outgoing {
  AnswerInbox* inbox;
  Node* node;
  std::uint64_t id;
  bool withdrawal;
};

// The announcer of one process.
struct Process {
  std::condition_variable wake;  // the thread's: answers, dials, new work
  std::thread thread;
  std::list<Channel> channels;
  std::unordered_map<Node*, std::shared_ptr<Node>> nodes;
  std::set<std::pair<Clock::time_point, Node*>> timers;
  std::unordered_map<std::uint64_t, Node*> awaited;  // request id -> node
  std::vector<AnswerInbox::Answer> answers;          // arrived, for the thread
  std::uint64_t last_request = 0;
  // The thread's work between letting go of the lock and taking it again,
  // kept here rather than on its stack, so that a child made by fork(),
  // which has no such thread, still reaches what they hold.
  std::vector<Outgoing> outgoing;
  std::vector<Outgoing> failed;
  std::vector<Outgoing> written;  // withdrawals
  std::vector<std::unique_ptr<AnswerInbox>> released;
  // The buses of clients' channels that went, let go after `released`.
  std::vector<std::shared_ptr<const ClientBus>> released_buses;
};

// Every announcer the process has had: the one in use and, in a child made
// by fork(), those of its parents, set aside for good.
class Announcers {
 public:
  Announcers() { pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild); }
  Announcers(const Announcers&) = delete;
  Announcers& operator=(const Announcers&) = delete;
  ~Announcers() = default;

  static Announcers& Instance();

  std::shared_ptr<Node> Start(Announcer::Order order, std::shared_ptr<const ClientBus> bus);
  void Stop(Node& node);
  State StateOf(const Node& node);
  std::string ReasonOf(const Node& node);
  State WaitForAnswer(const Node& node, std::chrono::milliseconds timeout);

 private:
  static void BeforeFork() { Instance().mutex_.lock(); }
  static void AfterForkInParent() { Instance().mutex_.unlock(); }
  static void AfterForkInChild() {
    Announcers& announcers = Instance();
    announcers.forked_ = true;
    announcers.mutex_.unlock();
  }

  // The announcer of this process, or null when it has none yet. Under the
  // lock.
  Process* Current();
  // True when `node` belongs to this process's announcer. Under the lock.
  bool IsOurs(const Node& node) { return node.owner == Current(); }
  // Whether the node is Announced but no renewal was taken within its TTL.
  static bool Lapsed(const Node& node) {
    return node.state == State::Announced && Clock::now() >= node.lapses;
  }

  void Run(Process& process);
  void Deliver(Process& process, AnswerInbox::Answer answer);

  // The thread's steps, all under the lock.
  void TakeDials(Process& process, std::vector<std::unique_ptr<AnswerInbox>>& released);
  void TakeAnswers(Process& process);
  // Ends with `refusal` the requests in flight that it refuses.
  void TakeRefusal(Process& process, const BusRefusal& refusal);
  void TakeTimers(Process& process);
  // Lets go of the channels of clients' buses that nothing travels on.
  void ReleaseIdleClientChannels(Process& process);
  // Adds to `outgoing` the requests of `channel` that may leave now.
  void Pump(Process& process, Channel& channel, std::vector<Outgoing>& outgoing);
  // Makes `node`'s queued request the one in flight on `channel`, which is
  // connected; the caller sends it once the lock is let go.
  Outgoing Launch(Process& process, Channel& channel, Node& node, Clock::time_point now);
  void Dial(Process& process, Channel& channel, std::chrono::milliseconds time_out);
  // Settles the nodes queued on `channel`, which has no connection.
  void SettleWaiting(Process& process, Channel& channel, SendStatus failure);
  void Settle(Process& process, Node& node, SendStatus status, const Verdict& verdict);
  void SettleWithdrawal(Process& process, Node& node, SendStatus status, const Verdict& verdict);
  // Takes `node`'s request off the awaited ones.
  void EndRequest(Process& process, Node& node);
  void Withdraw(Node& node);
  void Queue(Node& node);
  void Schedule(Process& process, Node& node, Clock::time_point when, Step step);
  void Unschedule(Process& process, Node& node);
  void Finish(Process& process, Node& node);

  std::mutex mutex_;
  std::unique_ptr<Process> current_;
  bool forked_ = false;
  std::vector<std::unique_ptr<Process>> inherited_;
};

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
  const auto now = Clock::now();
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
    return channel.inbox != nullptr && !channel.dialing && channel.inbox->IsOpen();
  };
  if (node.step == Step::Queued && node.withdrawing && connected()) {
    // Nothing of the node is under way: the withdrawal is written from
    // here, sparing the wait for the announcer's thread.
    const Outgoing request = Launch(process, channel, node, now);
    node.withdrawn_on = channel.inbox->connection();
    const std::string reply = channel.inbox->ReplySubject(request.id);
    const std::shared_ptr<BusConnection> connection = node.withdrawn_on;
    // The thread learns of the answer's time-out when it is the first.
    if (process.timers.begin()->second == &node) process.wake.notify_one();
    lock.unlock();
    if (connection->PublishRequest(kWithdrawSubject, reply.c_str(), node.order.withdrawal,
                                   kAnnouncerSourceID) == SendStatus::Sent) {
      connection->Flush(Clock::now() + node.order.time_out);
      return;
    }
    lock.lock();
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
  node.changed.wait_until(lock, now + node.order.time_out, [&node, &connected] {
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

void Announcers::Run(Process& process) {
  std::unique_lock lock(mutex_);
  while (true) {
    TakeDials(process, process.released);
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
      for (const Outgoing& request : process.outgoing) {
        const Announcer::Order& order = request.node->order;
        const DString& payload = request.withdrawal ? order.withdrawal : order.announcement;
        const char* const subject = request.withdrawal ? kWithdrawSubject : kAnnounceSubject;
        if (request.inbox->Send(subject, payload, kAnnouncerSourceID, request.id) !=
            SendStatus::Sent) {
          process.failed.push_back(request);
        } else if (request.withdrawal) {
          process.written.push_back(request);
        }
      }
      process.outgoing.clear();
      lock.lock();
      // Nodes in flight are finished only here, on this thread: each one
      // sent is still whole.
      for (const Outgoing& request : process.written) {
        Node& node = *request.node;
        node.withdrawn_on = request.inbox->connection();
        node.changed.notify_all();
      }
      process.written.clear();
      for (const Outgoing& request : process.failed) {
        if (process.awaited.count(request.id) == 0) continue;  // answered after all
        Node& node = *request.node;
        EndRequest(process, node);
        Settle(process, node, SendStatus::Failed, {});
      }
      process.failed.clear();
      continue;
    }
    if (!process.answers.empty()) continue;
    const bool dial_ended = std::any_of(process.channels.begin(), process.channels.end(),
                                        [](const Channel& c) { return c.dialed; });
    if (dial_ended) continue;
    if (process.timers.empty()) {
      process.wake.wait(lock);
    } else {
      // A copy: the timer may be erased while the thread waits.
      const Clock::time_point next = process.timers.begin()->first;
      process.wake.wait_until(lock, next);
    }
  }
}

void Announcers::Deliver(Process& process, AnswerInbox::Answer answer) {
  const std::lock_guard lock(mutex_);
  process.answers.push_back(std::move(answer));
  process.wake.notify_one();
}

void Announcers::TakeDials(Process& process, std::vector<std::unique_ptr<AnswerInbox>>& released) {
  for (Channel& channel : process.channels) {
    if (!channel.dialed) continue;
    channel.dialer.join();  // it has just stored what it brought
    channel.dialing = false;
    channel.dialed = false;
    if (channel.dialed_inbox != nullptr) {
      released.push_back(std::move(channel.inbox));
      channel.inbox = std::move(channel.dialed_inbox);
      continue;
    }
    SettleWaiting(process, channel, channel.dial_failure);
  }
}

void Announcers::ReleaseIdleClientChannels(Process& process) {
  for (auto channel = process.channels.begin(); channel != process.channels.end();) {
    if (channel->bus == nullptr || !channel->IsIdle()) {
      ++channel;
      continue;
    }
    if (channel->inbox != nullptr) process.released.push_back(std::move(channel->inbox));
    process.released_buses.push_back(std::move(channel->bus));
    channel = process.channels.erase(channel);
  }
}

void Announcers::TakeAnswers(Process& process) {
  std::vector<AnswerInbox::Answer> answers;
  answers.swap(process.answers);
  for (AnswerInbox::Answer& answer : answers) {
    if (answer.refusal) {
      TakeRefusal(process, *answer.refusal);
      continue;
    }
    const auto awaited = process.awaited.find(answer.id);
    if (awaited == process.awaited.end()) continue;  // given up on, or a repeat
    Node& node = *awaited->second;
    EndRequest(process, node);
    if (answer.no_responder) {
      Settle(process, node, SendStatus::NoResponder, {});
    } else {
      Settle(process, node, SendStatus::Sent, VerdictIn(answer.payload));
    }
  }
}

void Announcers::TakeRefusal(Process& process, const BusRefusal& refusal) {
  std::vector<Node*> refused;
  for (const auto& [id, node] : process.awaited) {
    const AnswerInbox* const inbox = node->channel->inbox.get();
    const char* const subject = node->withdrawing ? kWithdrawSubject : kAnnounceSubject;
    if (inbox != nullptr && inbox->Refuses(refusal, subject)) refused.push_back(node);
  }
  for (Node* node : refused) {
    EndRequest(process, *node);
    node->refusal = "the bus refused the " + refusal.Describe();
    Settle(process, *node, SendStatus::NotPermitted, {});
  }
}

void Announcers::TakeTimers(Process& process) {
  const auto now = Clock::now();
  while (!process.timers.empty() && process.timers.begin()->first <= now) {
    Node& node = *process.timers.begin()->second;
    process.timers.erase(process.timers.begin());
    if (node.step == Step::InFlight) {
      process.awaited.erase(node.request);
      if (!node.withdrawing) --node.channel->in_flight;
      Settle(process, node, SendStatus::TimedOut, {});
    } else {
      Queue(node);
    }
  }
}

void Announcers::Pump(Process& process, Channel& channel, std::vector<Outgoing>& outgoing) {
  // Nodes stopped while queued leave the queues as they come to the front.
  while (!channel.withdrawals.empty() && channel.withdrawals.front()->step != Step::Queued) {
    channel.withdrawals.pop_front();
  }
  while (!channel.queue.empty() &&
         (channel.queue.front()->step != Step::Queued || channel.queue.front()->withdrawing)) {
    channel.queue.pop_front();
  }
  const Node* const first = !channel.withdrawals.empty() ? channel.withdrawals.front().get()
                            : !channel.queue.empty()     ? channel.queue.front().get()
                                                         : nullptr;
  if (first == nullptr || channel.dialing) return;
  if (channel.inbox != nullptr && !channel.inbox->IsOpen()) {
    process.released.push_back(std::move(channel.inbox));  // lost: dialed anew
  }
  if (channel.inbox == nullptr) {
    Dial(process, channel, first->order.time_out);
    return;
  }
  const auto now = Clock::now();
  while (!channel.withdrawals.empty()) {
    const std::shared_ptr<Node> queued = std::move(channel.withdrawals.front());
    channel.withdrawals.pop_front();
    if (queued->step == Step::Queued) outgoing.push_back(Launch(process, channel, *queued, now));
  }
  while (!channel.queue.empty() && channel.in_flight < Announcer::kRequestsInFlight) {
    const std::shared_ptr<Node> queued = std::move(channel.queue.front());
    channel.queue.pop_front();
    if (queued->step == Step::Queued && !queued->withdrawing) {
      outgoing.push_back(Launch(process, channel, *queued, now));
    }
  }
}

Outgoing Announcers::Launch(Process& process, Channel& channel, Node& node, Clock::time_point now) {
  node.request = ++process.last_request;
  process.awaited.emplace(node.request, &node);
  if (!node.withdrawing) {
    ++channel.in_flight;
    node.may_be_stored = true;  // it may be taken even unanswered
  }
  node.sent = now;
  Schedule(process, node, now + node.order.time_out, Step::InFlight);
  return {channel.inbox.get(), &node, node.request, node.withdrawing};
}

void Announcers::Dial(Process& process, Channel& channel, std::chrono::milliseconds time_out) {
  channel.dialing = true;
  // Destructors waiting for their withdrawals to be written wait no more.
  for (const std::shared_ptr<Node>& node : channel.withdrawals) node->changed.notify_all();
  try {
    channel.dialer = std::thread([this, &process, &channel, time_out] {
      SendStatus failure = SendStatus::NoBus;
      std::unique_ptr<AnswerInbox> inbox;
      try {
        const auto deadline = Clock::now() + time_out;
        const std::shared_ptr<BusConnection> connection =
            channel.bus != nullptr
                ? channel.bus->Borrow(deadline, failure)
                : SharedConnection::Borrow(channel.endpoints, kSourceID, deadline, failure);
        if (connection != nullptr) {
          inbox = AnswerInbox::Open(connection, [this, &process](AnswerInbox::Answer answer) {
            Deliver(process, std::move(answer));
          });
          if (inbox == nullptr) failure = SendStatus::Failed;
        }
      } catch (...) {
        failure = SendStatus::Failed;
      }
      const std::lock_guard lock(mutex_);
      channel.dialed_inbox = std::move(inbox);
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
  Schedule(process, node, Clock::now() + wait, Step::Waiting);
}

void Announcers::SettleWithdrawal(Process& process, Node& node, SendStatus status,
                                  const Verdict& verdict) {
  // A withdrawal not written within the bus time-out is given up: the node
  // expires by its TTL. One written, answered "try again" or not at all, is
  // sent again while the node may still be online.
  // A withdrawal the bus refuses is refused again on every try.
  const bool answered =
      (status == SendStatus::Sent && (verdict.accepted || !verdict.temporary)) || IsRefusal(status);
  const auto next = Clock::now() + RetryWait(node.renewal);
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
  if (!node.withdrawing) --node.channel->in_flight;
  Unschedule(process, node);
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

}  // namespace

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
