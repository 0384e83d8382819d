#include "platform/bus/Dialer.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/bus/BusEndpoint.h"
#include "platform/bus/BusSocket.h"
#include "platform/bus/BusTls.h"

namespace ORVA::ServiceBus::Controller {

namespace {

using Clock = std::chrono::steady_clock;

// nats.c's port when a URL names none.
constexpr char kDefaultNatsPort[] = "4222";

struct OptionsDeleter {
  void operator()(natsOptions* options) const { natsOptions_Destroy(options); }
};
using Options = std::unique_ptr<natsOptions, OptionsDeleter>;

// What became of one endpoint.
enum class Outcome {
  Connected,
  Unreachable,  // no address, no server, no answer within the share
  Refused,      // TLS, protocol or any other fault of that server
  LoginRefused  // the server refused the credentials
};

// Sorts a status by what Dial does with it. A status not named here, such as a TLS error, counts
// as Refused: the list goes on, but the dial can then no longer end as NoBus.
Outcome OutcomeOf(natsStatus status) {
  switch (status) {
    case NATS_OK:
      return Outcome::Connected;
    case NATS_NO_SERVER:
    case NATS_TIMEOUT:
    case NATS_IO_ERROR:
    case NATS_SYS_ERROR:
      return Outcome::Unreachable;
    case NATS_CONNECTION_AUTH_FAILED:
    case NATS_NOT_PERMITTED:
      return Outcome::LoginRefused;
    default:
      return Outcome::Refused;
  }
}

// Negative once `until` has passed, and cut toward zero: 0.9 ms left gives 0, which Connect takes
// as no time.
std::int64_t MillisecondsUntil(Clock::time_point until) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
}

// `parts` with the host replaced by the numeric `address`.
std::string UrlFor(const EndpointParts& parts, const std::string& address) {
  std::string url = parts.scheme.empty() ? std::string("nats") : std::string(parts.scheme);
  url += "://";
  if (parts.has_userinfo) url.append(parts.userinfo).append("@");
  // Only an IPv6 address contains a colon; the brackets keep its colons apart from the one before
  // the port.
  const bool ipv6 = address.find(':') != std::string::npos;
  url += ipv6 ? "[" + address + "]" : address;
  url.append(":").append(parts.port.empty() ? std::string_view(kDefaultNatsPort) : parts.port);
  return url;
}

// One endpoint's attempt, shared by the dialing caller and the thread that
// makes it; whoever comes second cleans up.
class Attempt {
 public:
  // Runs on the attempt's own thread.
  static void Run(const std::shared_ptr<Attempt>& attempt, const std::string& endpoint,
                  const Dialer::Configure& configure, const Dialer::LookUp& look_up,
                  Clock::time_point until) {
    natsConnection* connection = nullptr;
    const Outcome outcome = Connect(endpoint, configure, look_up, until, connection);
    std::unique_lock lock(attempt->mutex_);
    // The caller has stopped waiting and will not look at this attempt again, so closing the
    // connection falls to this thread.
    if (attempt->abandoned_) {
      lock.unlock();
      natsConnection_Destroy(connection);
      return;
    }
    attempt->connection_ = connection;
    attempt->outcome_ = outcome;
    attempt->done_ = true;
    attempt->finished_.notify_one();
  }

  // Waits until the attempt ends or `until`, whichever comes first; an
  // attempt that has not ended by then is given up (nothing).
  std::optional<Outcome> Await(Clock::time_point until, natsConnection*& connection) {
    std::unique_lock lock(mutex_);
    // The predicate is tested once more at the time-out, so an attempt that ends just then is
    // still taken. Otherwise the flag is set under the same lock, and Run is sure to see it.
    if (!finished_.wait_until(lock, until, [this] { return done_; })) {
      abandoned_ = true;
      return std::nullopt;
    }
    // Ownership goes to the caller with the pointer; Attempt has no destructor that would close
    // it.
    connection = connection_;
    return outcome_;
  }

 private:
  static Outcome Connect(const std::string& endpoint, const Dialer::Configure& configure,
                         const Dialer::LookUp& look_up, Clock::time_point until,
                         natsConnection*& connection) {
    const EndpointParts parts = ParseEndpoint(endpoint);
    const std::string host =
        parts.host.empty() ? std::string("localhost") : std::string(parts.host);
    const std::vector<std::string> addresses = look_up(host);
    const std::int64_t left = MillisecondsUntil(until);
    if (addresses.empty() || left <= 0) return Outcome::Unreachable;

    std::vector<std::string> urls;
    for (const std::string& address : addresses) urls.push_back(UrlFor(parts, address));
    std::vector<const char*> servers;
    for (const std::string& url : urls) servers.push_back(url.c_str());

    natsOptions* raw = nullptr;
    natsStatus status = natsOptions_Create(&raw);
    const Options options(raw);
    if (status == NATS_OK) status = configure(options.get());
    if (status == NATS_OK) {
      status =
          natsOptions_SetServers(options.get(), servers.data(), static_cast<int>(servers.size()));
    }
    if (status == NATS_OK) status = natsOptions_SetNoRandomize(options.get(), true);
    // Only these addresses: a refused login must not move on to a server
    // that the cluster announces, which the caller never named.
    if (status == NATS_OK) status = natsOptions_SetIgnoreDiscoveredServers(options.get(), true);
    if (status == NATS_OK) status = natsOptions_SetAllowReconnect(options.get(), false);
    if (status == NATS_OK) {
      const auto count = static_cast<std::int64_t>(servers.size());
      status = natsOptions_SetTimeout(options.get(), std::max<std::int64_t>(1, left / count));
    }
    if (status == NATS_OK && SecurityOf(endpoint) == EndpointSecurity::Tls) {
      status = RequireTls(options.get(), host.c_str());
    }
    if (status != NATS_OK) return Outcome::Refused;
    status = natsConnection_Connect(&connection, options.get());
    if (status != NATS_OK) {
      natsConnection_Destroy(connection);
      connection = nullptr;
      return OutcomeOf(status);
    }
    MarkCloseOnExec(connection);
    return Outcome::Connected;
  }

  std::mutex mutex_;
  std::condition_variable finished_;
  // Run sets `done_` and Await sets `abandoned_`, each under the mutex and only while the other is
  // false, so they are never both true.
  bool done_ = false;
  bool abandoned_ = false;
  natsConnection* connection_ = nullptr;
  Outcome outcome_ = Outcome::Unreachable;
};

}  // namespace

std::vector<std::string> LookUpHost(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo would list an address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return {};
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, &freeaddrinfo);
  std::vector<std::string> addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    char text[NI_MAXHOST] = {};
    // NI_NUMERICHOST only formats the address, with no reverse lookup.
    if (getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0,
                    NI_NUMERICHOST) != 0) {
      continue;
    }
    if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
      addresses.emplace_back(text);
    }
  }
  return addresses;
}

Dialer::Dialer(Configure configure, LookUp look_up)
    : configure_(std::move(configure)), look_up_(std::move(look_up)) {}

natsConnection* Dialer::Dial(const std::vector<std::string>& endpoints, Deadline deadline,
                             SendStatus& failure) const {
  if (Clock::now() >= deadline) {
    failure = SendStatus::TimedOut;
    return nullptr;
  }
  if (SecurityOf(endpoints) == EndpointSecurity::Unknown) {
    failure = SendStatus::InvalidEndpoint;
    return nullptr;
  }
  bool refused = false;
  for (std::size_t i = 0; i < endpoints.size(); ++i) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) break;
    const auto remaining = static_cast<Clock::rep>(endpoints.size() - i);
    const Clock::time_point share_end = now + (deadline - now) / remaining;

    const auto attempt = std::make_shared<Attempt>();
    std::thread dialing;
    try {
      dialing = std::thread(&Attempt::Run, attempt, endpoints[i], configure_, look_up_, share_end);
    } catch (const std::system_error&) {
      failure = SendStatus::Failed;  // no thread to dial on
      return nullptr;
    }
    natsConnection* connection = nullptr;
    const std::optional<Outcome> outcome = attempt->Await(share_end, connection);
    // An attempt that ended is about to return: its thread is joined, so that
    // none outlives the dial (with its per-thread state of nats.c and
    // OpenSSL) unless it had to be given up.
    if (outcome.has_value()) {
      dialing.join();
    } else {
      dialing.detach();
    }
    switch (outcome.value_or(Outcome::Unreachable)) {
      case Outcome::Connected:
        return connection;
      case Outcome::LoginRefused:
        failure = SendStatus::NotAuthorized;
        return nullptr;
      case Outcome::Refused:
        refused = true;
        break;
      case Outcome::Unreachable:
        break;
    }
  }
  failure = refused ? SendStatus::Failed : SendStatus::NoBus;
  return nullptr;
}

}  // namespace ORVA::ServiceBus::Controller
