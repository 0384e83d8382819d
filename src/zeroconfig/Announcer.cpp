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
#include "platform/bus/SharedConnection.h"
#include "zeroconfig/BusProtocol.h"
#include "zeroconfig/Verdict.h"

namespace ORVA::ZeroConfig {

namespace {

using ServiceBus::Controller::AnswerInbox;
using ServiceBus::Controller::BusConnection;
using ServiceBus::Controller::SendStatus;
using ServiceBus::Controller::SharedConnection;
using Clock = std::chrono::steady_clock;
using State = Announcer::State;

constexpr auto kLongestRetry = std::chrono::seconds(1);
std::string WhyNot(SendStatus status, std::chrono::milliseconds time_out) {
  switch (status) {
    case SendStatus::NoBus:
      return "no bus";
    case SendStatus::NoResponder:
      return "no ZeroConfig service on the bus takes announcements";
    case SendStatus::TimedOut:
      return "no answer from the ZeroConfig service within " + std::to_string(time_out.count()) +
             " ms";
    default:
      return "the bus connection failed";
  }
}

struct Process;
struct Channel;

// Where a node is: waiting for its next send (on the timer), queued for a
// slot or a connection, awaiting an answer (on the timer with its give-up
// time), resting after a refusal, or done (withdrawn, or nothing to
// withdraw) once its Announcement stopped it.
enum class Step { Waiting, Queued, InFlight, Resting, Done };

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
  Clock::time_point due;       // Waiting: when to send; InFlight: when to give up
  std::uint64_t request = 0;   // InFlight: the request's id
  // Waited on by WaitForAnswer and Stop; only the node's own process
  // touches it, so a child never meets its parent's waiters.
  mutable std::condition_variable changed;
};

namespace {

using Node = Announcer::Node;

// One endpoint list's connection and the nodes that travel on it.
struct Channel {
  explicit Channel(std::vector<std::string> list) : endpoints(std::move(list)) {}

  const std::vector<std::string> endpoints;
  std::unique_ptr<AnswerInbox> inbox;  // null until dialed, and once the connection is lost
  // Due, waiting for a slot or a connection; a node stopped meanwhile stays
  // here, alive, until it comes to the front.
  std::deque<std::shared_ptr<Node>> queue;
  std::size_t in_flight = 0;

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
  std::vector<std::unique_ptr<AnswerInbox>> released;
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

  std::shared_ptr<Node> Start(Announcer::Order order);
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

  void Run(Process& process);
  void Deliver(Process& process, AnswerInbox::Answer answer);

  // The thread's steps, all under the lock.
  void TakeDials(Process& process, std::vector<std::unique_ptr<AnswerInbox>>& released);
  void TakeAnswers(Process& process);
  void TakeTimers(Process& process);
  // Adds to `outgoing` the requests of `channel` that may leave now.
  void Pump(Process& process, Channel& channel, std::vector<Outgoing>& outgoing);
  void Dial(Process& process, Channel& channel, std::chrono::milliseconds time_out);
  void Settle(Process& process, Node& node, SendStatus status, const Verdict& verdict);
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

std::shared_ptr<Node> Announcers::Start(Announcer::Order order) {
  std::unique_lock lock(mutex_);
  Process* process = Current();
  if (process == nullptr) {
    auto fresh = std::make_unique<Process>();
    fresh->thread = std::thread([this, raw = fresh.get()] { Run(*raw); });
    current_ = std::move(fresh);
    process = current_.get();
  }
  auto channel =
      std::find_if(process->channels.begin(), process->channels.end(),
                   [&order](const Channel& c) { return c.endpoints == order.endpoints; });
  if (channel == process->channels.end()) {
    channel = process->channels.emplace(process->channels.end(), order.endpoints);
  }
  auto node = std::make_shared<Node>(std::move(order), *process, *channel);
  process->nodes.emplace(node.get(), node);
  if (!node->order.refusal.empty()) {
    node->state = State::Refused;
    node->reason = node->order.refusal;
    node->step = Step::Resting;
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
  node.stopping = true;
  switch (node.step) {
    case Step::Waiting:
      Unschedule(process, node);
      if (node.may_be_stored) {
        node.withdrawing = true;
        Queue(node);
      } else {
        Finish(process, node);
      }
      break;
    case Step::Queued:
      // The queued request becomes the withdrawal, or nothing.
      if (node.may_be_stored) {
        node.withdrawing = true;
      } else {
        Finish(process, node);
      }
      break;
    case Step::Resting:
      Finish(process, node);
      break;
    case Step::InFlight:  // the answer starts the withdrawal
    case Step::Done:
      break;
  }
  process.wake.notify_one();
  node.changed.wait_for(lock, 2 * node.order.time_out, [&node] { return node.step == Step::Done; });
}

State Announcers::StateOf(const Node& node) {
  const std::lock_guard lock(mutex_);
  return IsOurs(node) ? node.state : State::Withdrawn;
}

std::string Announcers::ReasonOf(const Node& node) {
  const std::lock_guard lock(mutex_);
  return IsOurs(node) ? node.reason : std::string();
}

State Announcers::WaitForAnswer(const Node& node, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!IsOurs(node)) return State::Withdrawn;
  node.changed.wait_for(lock, timeout, [&node] { return node.state != State::Pending; });
  return node.state;
}

void Announcers::Run(Process& process) {
  std::unique_lock lock(mutex_);
  while (true) {
    TakeDials(process, process.released);
    TakeAnswers(process);
    TakeTimers(process);
    for (Channel& channel : process.channels) Pump(process, channel, process.outgoing);
    if (!process.outgoing.empty() || !process.released.empty()) {
      // Sent, and lost connections let go, without the lock: answers keep
      // arriving meanwhile, and nobody else touches what is being sent.
      lock.unlock();
      process.released.clear();
      for (const Outgoing& request : process.outgoing) {
        const Announcer::Order& order = request.node->order;
        const DString& payload = request.withdrawal ? order.withdrawal : order.announcement;
        const char* const subject = request.withdrawal ? kWithdrawSubject : kAnnounceSubject;
        if (request.inbox->Send(subject, payload, kAnnouncerSourceID, request.id) !=
            SendStatus::Sent) {
          process.failed.push_back(request);
        }
      }
      process.outgoing.clear();
      lock.lock();
      for (const Outgoing& request : process.failed) {
        if (process.awaited.erase(request.id) == 0) continue;  // answered after all
        Node& node = *request.node;
        --node.channel->in_flight;
        Unschedule(process, node);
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
    // Every node waiting for this connection learns why there is none.
    std::deque<std::shared_ptr<Node>> waiting;
    waiting.swap(channel.queue);
    for (const std::shared_ptr<Node>& node : waiting) {
      if (node->step == Step::Queued) Settle(process, *node, channel.dial_failure, {});
    }
  }
}

void Announcers::TakeAnswers(Process& process) {
  std::vector<AnswerInbox::Answer> answers;
  answers.swap(process.answers);
  for (AnswerInbox::Answer& answer : answers) {
    const auto awaited = process.awaited.find(answer.id);
    if (awaited == process.awaited.end()) continue;  // given up on, or a repeat
    Node& node = *awaited->second;
    process.awaited.erase(awaited);
    --node.channel->in_flight;
    Unschedule(process, node);
    if (answer.no_responder) {
      Settle(process, node, SendStatus::NoResponder, {});
    } else {
      Settle(process, node, SendStatus::Sent, VerdictIn(answer.payload));
    }
  }
}

void Announcers::TakeTimers(Process& process) {
  const auto now = Clock::now();
  while (!process.timers.empty() && process.timers.begin()->first <= now) {
    Node& node = *process.timers.begin()->second;
    process.timers.erase(process.timers.begin());
    if (node.step == Step::InFlight) {
      process.awaited.erase(node.request);
      --node.channel->in_flight;
      Settle(process, node, SendStatus::TimedOut, {});
    } else {
      Queue(node);
    }
  }
}

void Announcers::Pump(Process& process, Channel& channel, std::vector<Outgoing>& outgoing) {
  // Nodes stopped while queued leave the queue as they come to its front.
  while (!channel.queue.empty() && channel.queue.front()->step != Step::Queued) {
    channel.queue.pop_front();
  }
  if (channel.queue.empty() || channel.dialing) return;
  if (channel.inbox != nullptr && !channel.inbox->IsOpen()) {
    process.released.push_back(std::move(channel.inbox));  // lost: dialed anew
  }
  if (channel.inbox == nullptr) {
    Dial(process, channel, channel.queue.front()->order.time_out);
    return;
  }
  const auto now = Clock::now();
  while (!channel.queue.empty() && channel.in_flight < Announcer::kRequestsInFlight) {
    const std::shared_ptr<Node> queued = std::move(channel.queue.front());
    channel.queue.pop_front();
    Node& node = *queued;
    if (node.step != Step::Queued) continue;
    node.request = ++process.last_request;
    process.awaited.emplace(node.request, &node);
    ++channel.in_flight;
    if (!node.withdrawing) node.may_be_stored = true;  // it may be taken even unanswered
    Schedule(process, node, now + node.order.time_out, Step::InFlight);
    outgoing.push_back({channel.inbox.get(), &node, node.request, node.withdrawing});
  }
}

void Announcers::Dial(Process& process, Channel& channel, std::chrono::milliseconds time_out) {
  channel.dialing = true;
  try {
    channel.dialer = std::thread([this, &process, &channel, time_out] {
      SendStatus failure = SendStatus::NoBus;
      std::unique_ptr<AnswerInbox> inbox;
      try {
        const std::shared_ptr<BusConnection> connection = SharedConnection::Borrow(
            channel.endpoints, kSourceID, Clock::now() + time_out, failure);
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
    std::deque<std::shared_ptr<Node>> waiting;
    waiting.swap(channel.queue);
    for (const std::shared_ptr<Node>& node : waiting) {
      if (node->step == Step::Queued) Settle(process, *node, SendStatus::Failed, {});
    }
  }
}

void Announcers::Settle(Process& process, Node& node, SendStatus status, const Verdict& verdict) {
  if (node.withdrawing) {
    Finish(process, node);
    return;
  }
  const bool answered = status == SendStatus::Sent;
  if (answered && verdict.accepted) {
    node.state = State::Announced;
    node.reason.clear();
  } else if (answered && !verdict.temporary) {
    node.state = State::Refused;
    node.reason = verdict.reason;
    node.may_be_stored = false;
  } else {
    node.state = State::Retrying;
    node.reason = answered ? verdict.reason : WhyNot(status, node.order.time_out);
  }
  node.changed.notify_all();
  if (node.stopping) {
    if (node.may_be_stored) {
      node.withdrawing = true;
      Queue(node);
    } else {
      Finish(process, node);
    }
    return;
  }
  if (node.state == State::Refused) {
    node.step = Step::Resting;
    return;
  }
  const auto wait = node.state == State::Announced
                        ? node.renewal
                        : std::min<Clock::duration>(node.renewal, kLongestRetry);
  Schedule(process, node,
           Clock::now() + std::max<Clock::duration>(wait, std::chrono::milliseconds(1)),
           Step::Waiting);
}

void Announcers::Queue(Node& node) {
  node.step = Step::Queued;
  node.channel->queue.push_back(node.shared_from_this());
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
  node.changed.notify_all();
  process.nodes.erase(&node);  // its Announcement still holds it
}

}  // namespace

std::shared_ptr<Announcer::Node> Announcer::Start(Order order) {
  return Announcers::Instance().Start(std::move(order));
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
