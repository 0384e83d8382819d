#pragma once

// The parts of the process's announcer (see Announcer.h): its nodes, the
// channels they travel on, its thread's state, and the announcers of the
// process and of the parents it was forked from.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/ForkAware.h"
#include "platform/bus/BusConnection.h"
#include "zeroconfig/Announcer.h"
#include "zeroconfig/ClientBus.h"
#include "zeroconfig/LibraryClock.h"
#include "zeroconfig/Verdict.h"

namespace ORVA::ZeroConfig {
namespace announcing {

using ServiceBus::Controller::BusConnection;
using ServiceBus::Controller::SendOutcome;
using ServiceBus::Controller::SendStatus;
using Clock = std::chrono::steady_clock;
using State = Announcer::State;

struct Process;
struct Channel;

// Where a node is: held back until an earlier node of its name on its bus
// is withdrawn, waiting for its next send (on the timer), queued for
// a slot or a connection, awaiting an answer (on the timer with its give-up
// time), resting after a refusal, or done (withdrawn, or nothing to
// withdraw) once its Announcement stopped it.
enum class Step { Held, Waiting, Queued, InFlight, Resting, Done };

}  // namespace announcing

struct Announcer::Node : std::enable_shared_from_this<Announcer::Node> {
  Node(Order what, announcing::Process& process, announcing::Channel& bound_for)
      : order(std::move(what)),
        renewal(std::chrono::duration_cast<std::chrono::steady_clock::duration>(order.ttl) / 3),
        owner(&process),
        channel(&bound_for) {}

  const Order order;
  const std::chrono::steady_clock::duration renewal;
  announcing::Process* const owner;    // the announcer of the process that made it
  announcing::Channel* const channel;  // the connection it travels on

  // The rest is guarded by the announcers' mutex.
  Announcement::State state = Announcement::State::Pending;
  std::string reason;
  announcing::Step step = announcing::Step::Queued;
  bool stopping = false;                      // its Announcement is going
  bool withdrawing = false;                   // the request queued or in flight is the withdrawal
  bool may_be_stored = false;                 // an announcement of it may have been taken
  bool holds_name = false;                    // later nodes of its name wait for its withdrawal
  std::chrono::steady_clock::time_point due;  // Waiting: when to send; InFlight: when to give up
  std::uint64_t request = 0;                  // InFlight: the request's id
  // InFlight, once it left: the connection it left on and its id there, for
  // forgetting it when it is given up.
  std::weak_ptr<ServiceBus::Controller::BusConnection> request_on;
  std::uint64_t bus_request = 0;
  std::chrono::steady_clock::time_point sent;  // InFlight: when the request left
  // Announced: when the service may show the node offline, its TTL after
  // the last accepted announcement left (the service stamps it on storing,
  // later than that). Unless a renewal is taken by then, it reports
  // Retrying from then on, with a reason of its own.
  std::chrono::steady_clock::time_point lapses;
  std::string refusal;  // what the bus refused it, in words
  // When its Announcement stopped it: the withdrawal is tried for the bus
  // time-out from then until written, and once written is retried until
  // the TTL has run out, when the node has expired whatever became of it.
  std::chrono::steady_clock::time_point stopped;
  // The connection the withdrawal was last written to; null until it was.
  std::shared_ptr<ServiceBus::Controller::BusConnection> withdrawn_on;
  // Waited on by WaitForAnswer and Stop; only the node's own process
  // touches it, so a child never meets its parent's waiters.
  mutable std::condition_variable changed;
};

namespace announcing {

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
  std::size_t nodes = 0;  // the nodes bound for it that are not done
  // Null until dialed, and once lost; its requests' answers come through
  // its one inbox.
  std::shared_ptr<BusConnection> connection;
  // True from a dial that brought `connection` until a request leaves on it:
  // it is used as lent, even with its inbox refused, which the request
  // subscribes again.
  bool just_dialed = false;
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
  std::shared_ptr<BusConnection> dialed_connection;
  SendStatus dial_failure = SendStatus::NoBus;
};

// A request that leaves once the lock is let go, on its channel's
// connection, which stays until the thread takes the lock again.
struct Outgoing {
  BusConnection* connection;
  Node* node;
  std::uint64_t id;
  bool withdrawal;
  std::uint64_t bus_request = 0;  // its id on the connection, once it left
};

// How a request ended: its answer, the bus's notice that nobody takes it,
// or the bus's refusal of it.
struct Answer {
  std::uint64_t id;
  SendOutcome outcome;
  DString payload;
};

// The announcer of one process.
struct Process {
  std::condition_variable wake;  // the thread's: answers, dials, new work
  std::thread thread;
  std::list<Channel> channels;
  std::unordered_map<Node*, std::shared_ptr<Node>> nodes;
  std::set<std::pair<Clock::time_point, Node*>> timers;
  std::unordered_map<std::uint64_t, Node*> awaited;  // request id -> node
  std::vector<Answer> answers;                       // arrived, for the thread
  std::uint64_t last_request = 0;
  // The thread's work between letting go of the lock and taking it again,
  // kept here rather than on its stack, so that a child made by fork(),
  // which has no such thread, still reaches what they hold.
  std::vector<Outgoing> outgoing;
  std::vector<Outgoing> failed;
  std::vector<Outgoing> sent;
  // Connections let go of once the lock is let go: the last hold of one
  // waits for its deliveries, which take the lock.
  std::vector<std::shared_ptr<BusConnection>> released;
  // The buses of clients' channels that went, let go after `released`.
  std::vector<std::shared_ptr<const ClientBus>> released_buses;
};

// Every announcer the process has had: the one in use and, in a child made
// by fork(), those of its parents, set aside for good.
class Announcers final : public Utility::ForkAware {
 public:
  Announcers() { Utility::KeepThroughForks(*this); }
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
  void BeforeFork() override { mutex_.lock(); }
  void AfterForkInParent() override { mutex_.unlock(); }
  void AfterForkInChild() override {
    forked_ = true;
    mutex_.unlock();
  }

  // The announcer of this process, or null when it has none yet. Under the
  // lock.
  Process* Current();
  // True when `node` belongs to this process's announcer. Under the lock.
  bool IsOurs(const Node& node) { return node.owner == Current(); }
  // Whether the node is Announced but no renewal was taken within its TTL.
  static bool Lapsed(const Node& node) {
    return node.state == State::Announced && ProcessClock().Now() >= node.lapses;
  }

  void Run(Process& process);
  void Deliver(Process& process, Answer answer);

  // The thread's steps, all under the lock.
  void TakeDials(Process& process);
  void TakeAnswers(Process& process);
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
  // Tells the connection of `node`'s request, given up on, to forget it.
  void Abandon(Process& process, Node& node);
  // Notes where `request`, which left, went, now that the lock is held
  // again.
  void Left(Process& process, const Outgoing& request);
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

}  // namespace announcing
}  // namespace ORVA::ZeroConfig
