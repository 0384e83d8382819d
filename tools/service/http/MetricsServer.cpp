/*
 * Serves the metrics and the health state over HTTP from one thread, with epoll and non-blocking
 * sockets. The server opens the listeners and hands them to Loop, whose Run passes each event by
 * its tag to the wake-up, to Accept or to Serve. A connection goes from Reading to Writing to
 * Closing, with Checking before Writing when a health check is asked for, and each change of step
 * renews its deadline. The connections belong to the loop's thread and need no lock; other threads
 * reach it through the stop flag and the wake-up descriptor.
 */
#include "MetricsServer.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <list>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "FileDescriptor.h"
#include "ListeningSockets.h"
#include "RequestReader.h"
#include "Response.h"
#include "SharedHealthCheck.h"

namespace zeroconfig::service {
namespace {

using Clock = std::chrono::steady_clock;

// How long a connection may take over each step: its request's head from
// its start, then the taking of the answer, then its close.
constexpr auto kStepTime = std::chrono::seconds(5);
// At the limit a new connection is still taken, and the one with the soonest deadline is closed
// for it.
constexpr std::size_t kMaxConnections = 512;
// How long accepting rests when the process has no descriptor left.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

constexpr char kMetricsType[] = "text/plain; version=0.0.4; charset=utf-8";
constexpr char kTextType[] = "text/plain; charset=utf-8";

// epoll's tag for the wake-up descriptor; the listeners' follow it, from 1,
// then the connections', never used twice.
constexpr std::uint64_t kWakeTag = 0;

}  // namespace

// Owns the descriptors, the connections and the thread that serves them. The list owns each
// connection and by_tag_ holds iterators into it, which stay valid when other entries are erased
// or the list is reordered; the two must change together.
class MetricsServer::Loop {
 public:
  Loop(std::vector<tools::FileDescriptor> listeners, Metrics metrics, CheckHealth health);
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;
  ~Loop();

 private:
  enum class Step {
    Reading,   // the request's head
    Checking,  // waiting for a health check
    Writing,   // the answer
    Closing,   // answered; reading what else comes until the client closes
  };
  struct Connection {
    std::uint64_t tag = 0;
    tools::FileDescriptor socket;
    Clock::time_point deadline;
    Step step = Step::Reading;
    // Has to match what epoll was last told, as Watch skips the system call when the events are
    // the same.
    std::uint32_t watched = EPOLLIN;  // the events epoll reports
    RequestReader request;
    std::uint64_t health_check = 0;  // the check a Checking connection waits for
    std::string answer;
    // How much of `answer` has been sent, so that Write can go on where a full socket buffer
    // stopped it.
    std::size_t written = 0;
  };
  // Soonest deadline first, as every deadline is kStepTime from when it is
  // set: the first is also the one to close when too many are open.
  using Connections = std::list<Connection>;
  using Place = Connections::iterator;

  void Run();
  void Wake();
  int WaitMilliseconds() const;
  void Accept(int listener);
  void PauseAccepting();
  void ResumeAccepting();
  void Serve(Place connection);
  void Read(Place connection);
  void Route(Place connection);
  void Answer(Place connection, std::string answer);
  void Write(Place connection);
  void Drain(Place connection);
  void AnswerHealthChecks();
  void Begin(Place connection, Step step);
  void Watch(Place connection, std::uint32_t events);
  void Close(Place connection);
  void CloseOverdue();

  const Metrics metrics_;
  const std::vector<tools::FileDescriptor> listeners_;
  const tools::FileDescriptor epoll_;
  const tools::FileDescriptor wake_;
  // Set by the destroying thread and read by the loop's, hence atomic.
  std::atomic<bool> stopping_{false};
  Connections connections_;
  std::unordered_map<std::uint64_t, Place> by_tag_;
  std::uint64_t next_tag_;
  // Holds a value only while the listeners are paused.
  std::optional<Clock::time_point> accept_paused_until_;
  // Declared after wake_ and so destroyed before it: its callback calls Wake, which needs the
  // descriptor open.
  SharedHealthCheck health_;
  std::thread thread_;
};

MetricsServer::Loop::Loop(std::vector<tools::FileDescriptor> listeners, Metrics metrics,
                          CheckHealth health)
    : metrics_(std::move(metrics)),
      listeners_(std::move(listeners)),
      epoll_(epoll_create1(EPOLL_CLOEXEC)),
      wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      next_tag_(listeners_.size() + 1),
      health_(std::move(health), [this] { Wake(); }) {
  const auto add = [this](int fd, std::uint64_t tag) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = tag;
    return epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) == 0;
  };
  bool added = epoll_.valid() && wake_.valid() && add(wake_.get(), kWakeTag);
  for (std::size_t i = 0; added && i < listeners_.size(); ++i) {
    added = add(listeners_[i].get(), i + 1);
  }
  if (!added) throw MetricsError(std::string("cannot serve metrics: ") + std::strerror(errno));
  // Started last, when the descriptors are registered and every other member is built. A throw
  // above leaves no thread behind, which matters because ~Loop does not run for an object whose
  // constructor threw.
  thread_ = std::thread([this] { Run(); });
}

MetricsServer::Loop::~Loop() {
  // The flag goes before the wake-up: a loop woken first could find it unset and go back to sleep,
  // perhaps without a limit. The join keeps the members alive until the thread is done with them.
  stopping_ = true;
  Wake();
  thread_.join();
}

void MetricsServer::Loop::Wake() {
  const std::uint64_t one = 1;
  // Fails only when the count would overflow: the loop is woken anyway.
  [[maybe_unused]] const ssize_t written = write(wake_.get(), &one, sizeof one);
}

void MetricsServer::Loop::Run() {
  epoll_event events[64];
  while (!stopping_.load()) {
    // On failure, such as an interrupting signal, `ready` is -1: the loop over the events is
    // skipped and the deadlines are still looked after.
    const int ready = epoll_wait(epoll_.get(), events, std::size(events), WaitMilliseconds());
    for (int i = 0; i < ready; ++i) {
      const std::uint64_t tag = events[i].data.u64;
      if (tag == kWakeTag) {
        std::uint64_t count = 0;
        // Sets the count back to zero, or epoll would report the descriptor again at once. Reading
        // before the checks are answered means a wake-up that comes meanwhile causes another
        // round.
        [[maybe_unused]] const ssize_t read = ::read(wake_.get(), &count, sizeof count);
        AnswerHealthChecks();
      } else if (tag <= listeners_.size()) {
        Accept(listeners_[tag - 1].get());
      } else if (const auto found = by_tag_.find(tag); found != by_tag_.end()) {
        Serve(found->second);
      }
    }
    CloseOverdue();
    ResumeAccepting();
  }
}

int MetricsServer::Loop::WaitMilliseconds() const {
  // Takes the sooner of the end of the pause and the first connection's deadline; with neither
  // there is nothing to time, and -1 waits until an event.
  std::optional<Clock::time_point> next = accept_paused_until_;
  if (!connections_.empty() && (!next || connections_.front().deadline < *next)) {
    next = connections_.front().deadline;
  }
  if (!next) return -1;
  // Rounded up, as 0.4 ms cut to 0 would make the loop spin until the deadline. A time already
  // past is negative and becomes 0, since a negative wait would have no limit.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

void MetricsServer::Loop::Accept(int listener) {
  // A burst at a time, so that the connections open get their turn.
  for (int burst = 0; burst < 64; ++burst) {
    tools::FileDescriptor socket(accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!socket.valid()) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Closing the connection with the soonest deadline frees a descriptor for the next try.
        // With none to close, the listener would stay readable and wake the loop without end, so
        // accepting rests.
        if (connections_.empty()) return PauseAccepting();
        Close(connections_.begin());
      }
      continue;  // a connection that went before it was taken, or room made
    }
    if (connections_.size() >= kMaxConnections) Close(connections_.begin());
    const std::uint64_t tag = next_tag_++;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = tag;
    // On failure the socket is closed as it goes out of scope; nothing refers to it yet.
    if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, socket.get(), &event) != 0) continue;
    // Added at the end, where its fresh deadline keeps the list in order.
    Connection& added = connections_.emplace_back();
    added.tag = tag;
    added.socket = std::move(socket);
    added.deadline = Clock::now() + kStepTime;
    by_tag_.emplace(tag, std::prev(connections_.end()));
  }
}

// Keeps the listeners in epoll's set but asks for no events. EPOLL_CTL_MOD replaces the tag as
// well, so it is worked out again from the listener's place: index 0 gives tag 1, as in the
// constructor.
void MetricsServer::Loop::PauseAccepting() {
  for (const tools::FileDescriptor& listener : listeners_) {
    epoll_event event{};
    event.data.u64 = static_cast<std::uint64_t>(&listener - listeners_.data()) + 1;
    epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, listener.get(), &event);
  }
  accept_paused_until_ = Clock::now() + kAcceptPause;
}

void MetricsServer::Loop::ResumeAccepting() {
  // Called in each round of Run, so it returns at once unless a pause has run out.
  if (!accept_paused_until_ || Clock::now() < *accept_paused_until_) return;
  for (const tools::FileDescriptor& listener : listeners_) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = static_cast<std::uint64_t>(&listener - listeners_.data()) + 1;
    epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, listener.get(), &event);
  }
  accept_paused_until_.reset();
}

void MetricsServer::Loop::Serve(Place connection) {
  switch (connection->step) {
    case Step::Reading:
      return Read(connection);
    case Step::Checking:
      // Nothing is watched then but a hang-up or an error.
      return Close(connection);
    case Step::Writing:
      return Write(connection);
    case Step::Closing:
      return Drain(connection);
  }
}

// Reads until the request is decided or the socket is empty. Route may close the connection, so
// nothing touches it afterwards.
void MetricsServer::Loop::Read(Place connection) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = recv(connection->socket.get(), buffer, sizeof buffer, 0);
    if (n > 0) {
      const std::string_view bytes(buffer, static_cast<std::size_t>(n));
      if (connection->request.Take(bytes) != RequestReader::State::Incomplete) {
        return Route(connection);
      }
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The step and the deadline stay as they are: a client that sends its head in small pieces
      // gets kStepTime for all of it, not for each piece.
      return;
    } else {
      return Close(connection);  // gone before its request was whole
    }
  }
}

void MetricsServer::Loop::Route(Place connection) {
  const RequestReader& request = connection->request;
  if (request.state() == RequestReader::State::Malformed) {
    return Answer(connection, ResponseText(400, kTextType, "not an HTTP/1.x request\n"));
  }
  if (request.state() == RequestReader::State::TooLarge) {
    return Answer(connection,
                  ResponseText(431, kTextType,
                               "the request's head passes " +
                                   std::to_string(RequestReader::kMaxHeadBytes) + " bytes\n"));
  }
  const bool head_only = request.method() == "HEAD";
  if (!head_only && request.method() != "GET") {
    return Answer(connection, ResponseText(405, kTextType, "only GET and HEAD are served\n"));
  }
  if (request.path() == "/metrics") {
    // The metrics are collected on the loop's thread, so the other connections wait meanwhile.
    return Answer(connection, ResponseText(200, kMetricsType, metrics_(), head_only));
  }
  if (request.path() == "/healthz") {
    // Only notes the number of the check to wait for; AnswerHealthChecks answers later. It runs on
    // this same thread, so even a check that ends at once finds the step already set.
    connection->health_check = health_.Ask();
    Begin(connection, Step::Checking);
    // With input still watched, unread bytes from the client would wake the loop again and again
    // during the check.
    return Watch(connection, 0);
  }
  Answer(connection, ResponseText(404, kTextType, "no such path\n", head_only));
}

void MetricsServer::Loop::Answer(Place connection, std::string answer) {
  connection->answer = std::move(answer);
  connection->written = 0;
  Begin(connection, Step::Writing);
  // Tries to send at once; epoll is asked for EPOLLOUT only if the socket's buffer fills up.
  Write(connection);
}

void MetricsServer::Loop::Write(Place connection) {
  const std::string& answer = connection->answer;
  while (connection->written < answer.size()) {
    // A call may take only part: after 4000 of 10000 bytes, the next starts at 4000 with 6000
    // left. MSG_NOSIGNAL turns a client that has gone into an error here instead of a SIGPIPE,
    // which by default ends the process.
    const ssize_t n = send(connection->socket.get(), answer.data() + connection->written,
                           answer.size() - connection->written, MSG_NOSIGNAL);
    if (n > 0) {
      connection->written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return Watch(connection, EPOLLOUT);
    } else {
      return Close(connection);
    }
  }
  // Answered. Closing at once would turn what the client sent beyond the
  // head into a reset that can cut the answer off: the client closes first.
  shutdown(connection->socket.get(), SHUT_WR);
  connection->answer = std::string();
  Begin(connection, Step::Closing);
  Watch(connection, EPOLLIN);
}

// Throws away what the client still sends and closes once it has closed its side or failed. If it
// does neither, the deadline of the Closing step ends the wait.
void MetricsServer::Loop::Drain(Place connection) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = recv(connection->socket.get(), buffer, sizeof buffer, 0);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    return Close(connection);
  }
}

void MetricsServer::Loop::AnswerHealthChecks() {
  const SharedHealthCheck::Result latest = health_.Latest();
  for (Place connection = connections_.begin(); connection != connections_.end();) {
    // Answering moves a connection to the end, or closes it.
    const Place next = std::next(connection);
    // One result can answer several connections: with check 7 done, those waiting for 6 or 7 are
    // answered and one waiting for 8 stays. A connection moved to the end is met again but
    // skipped, as its step has changed.
    if (connection->step == Step::Checking && connection->health_check <= latest.number) {
      const bool head_only = connection->request.method() == "HEAD";
      Answer(connection,
             latest.health.healthy
                 ? ResponseText(200, kTextType, "ok\n", head_only)
                 : ResponseText(503, kTextType, latest.health.reason + "\n", head_only));
    }
    connection = next;
  }
}

void MetricsServer::Loop::Begin(Place connection, Step step) {
  connection->step = step;
  connection->deadline = Clock::now() + kStepTime;
  // Splicing relinks the entry without copying it, so the iterators in by_tag_ stay valid. The
  // newest deadline goes last, which keeps the order that WaitMilliseconds and CloseOverdue rely
  // on.
  connections_.splice(connections_.end(), connections_, connection);
}

// May close the connection, so callers do nothing with it afterwards.
void MetricsServer::Loop::Watch(Place connection, std::uint32_t events) {
  if (connection->watched == events) return;
  epoll_event event{};
  event.events = events;
  event.data.u64 = connection->tag;
  if (epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, connection->socket.get(), &event) != 0) {
    return Close(connection);
  }
  connection->watched = events;
}

void MetricsServer::Loop::Close(Place connection) {
  // Closing the socket takes it out of epoll's set.
  by_tag_.erase(connection->tag);
  // Comes after the erase from the map, which still reads the tag from the entry. Destroying the
  // entry closes its socket and leaves `connection` invalid.
  connections_.erase(connection);
}

void MetricsServer::Loop::CloseOverdue() {
  const Clock::time_point now = Clock::now();
  // Stops at the first deadline still ahead, as those behind it are no sooner.
  while (!connections_.empty() && connections_.front().deadline <= now) {
    Close(connections_.begin());
  }
}

// Resolves and binds on the caller's thread, so an address that cannot be used throws here, before
// the loop's thread exists.
MetricsServer::MetricsServer(const ListenAddress& address, Metrics metrics, CheckHealth health) {
  auto listening = ListenOn(address);
  if (const auto* why = std::get_if<std::string>(&listening)) {
    throw MetricsError("cannot serve metrics on " + address.ToString() + ": " + *why);
  }
  loop_ = std::make_unique<Loop>(std::get<std::vector<tools::FileDescriptor>>(std::move(listening)),
                                 std::move(metrics), std::move(health));
}

// Defined here, where Loop is a complete type that can be deleted; destroying it stops and joins
// the thread.
MetricsServer::~MetricsServer() = default;

}  // namespace zeroconfig::service
