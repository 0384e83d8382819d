#include "Peer.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "AnnouncementRequest.h"
#include "Answer.h"
#include "Request.h"
#include "TypesAnswer.h"
#include "zeroconfig/BusProtocol.h"

namespace zeroconfig::service {
namespace {

using ORVA::ZeroConfig::kAnnounceSubject;
using ORVA::ZeroConfig::kConfirmSubject;
using ORVA::ZeroConfig::kQuerySubject;
using ORVA::ZeroConfig::kQueueGroup;
using ORVA::ZeroConfig::kTypesSubject;
using ORVA::ZeroConfig::kWatchSyncSubject;
using ORVA::ZeroConfig::kWithdrawSubject;

// Marks each of `nodes` local when its host is `asker_host`.
std::vector<Node> MarkLocal(std::vector<Node> nodes, std::string_view asker_host) {
  for (Node& node : nodes) {
    node.IsLocal = !asker_host.empty() && node.HostName.size() == asker_host.size() &&
                   strncasecmp(node.HostName.data(), asker_host.data(), asker_host.size()) == 0;
  }
  return nodes;
}

// Why a request finds its write lane full; the asker may try again.
constexpr char kBusy[] = "the registry is busy: too many writes wait; try again";

}  // namespace

void Peer::Serve(ServiceConnection& bus, Registry* registry, WatchFeed* watch, SyncLane* syncs,
                 WriteLanes* lanes) {
  registry_ = registry;
  watch_ = watch;
  lanes_ = lanes;
  if (watch_ != nullptr) {
    syncs_ = syncs;
    syncs_->Start([this, &bus](SyncLane::Round round) { AnswerSyncs(bus, round); });
    bus.QueueSubscribe(
        kWatchSyncSubject, kQueueGroup,
        [this, &bus](const BusMessage& message) { OnWatchSync(bus, message); }, "watch-sync");
  }
  bus.QueueSubscribe(
      kQuerySubject, kQueueGroup,
      [this, &bus](const BusMessage& message) { OnQuery(bus, message); }, "query");
  bus.QueueSubscribe(
      kConfirmSubject, kQueueGroup, [this](const BusMessage& message) { OnConfirm(message); },
      "confirm");
  bus.QueueSubscribe(
      kTypesSubject, kQueueGroup,
      [this, &bus](const BusMessage& message) { OnTypes(bus, message); }, "types");
  log_.Event(std::string("serving ") + kQuerySubject + ", " + kConfirmSubject + " and " +
             kTypesSubject + " in the queue group " + kQueueGroup);
  if (registry_ == nullptr) return;
  bus.QueueSubscribe(
      kAnnounceSubject, kQueueGroup,
      [this, &bus](const BusMessage& message) { OnAnnounce(bus, message); }, "announce");
  bus.QueueSubscribe(
      kWithdrawSubject, kQueueGroup,
      [this, &bus](const BusMessage& message) { OnWithdraw(bus, message); }, "withdraw");
  log_.Event(std::string("serving ") + kAnnounceSubject + " and " + kWithdrawSubject +
             " with the registry of " + NodeCount(registry_->size()));
}

void Peer::OnQuery(ServiceConnection& bus, const BusMessage& message) const {
  const std::string sender = SenderOf(message);
  if (message.reply.empty()) {
    log_.Warning("query from " + sender + " without a reply subject; not answered");
    message.Failed("no reply subject");
    return;
  }
  Answer answer;
  try {
    const std::string service_type = ReadQueryRequest(message.payload);
    const std::string_view asker_host = message.host.empty() ? host_name_ : message.host;
    answer =
        registry_ == nullptr
            ? WriteAnswer(*catalog_.Nodes(), service_type)
            : WriteAnswer(*catalog_.Nodes(),
                          MarkLocal(registry_->NodesOf(service_type), asker_host), service_type);
    const std::string query = "query from " + sender + " for \"" + LogField(service_type) + "\"";
    if (FitTheBus(bus, answer, query)) {
      log_.Event(query + ": " + NodeCount(answer.node_count));
    } else {
      message.Failed("the answer is larger than the bus takes");
    }
  } catch (const RequestError& error) {
    log_.Warning("unreadable query from " + sender + " (" + LogField(error.what()) +
                 "); empty answer");
    message.Failed(error.what());
  } catch (const std::bad_alloc&) {
    answer = Answer{};
    log_.Warning("no memory for the answer to " + sender + "; empty answer");
    message.Failed("not enough memory");
  }
  bus.Reply(message, answer.text);
}

bool Peer::FitTheBus(const ServiceConnection& bus, Answer& answer,
                     const std::string& request) const {
  const std::int64_t limit = bus.MaxPayload();
  if (limit <= 0 || answer.text.size() <= static_cast<std::uint64_t>(limit)) return true;
  log_.Warning(request + ": " + NodeCount(answer.node_count) + " in " +
               std::to_string(answer.text.size()) +
               " bytes, more than the bus's maximum message size of " + std::to_string(limit) +
               " bytes; answered with a refusal that names the size (the nats-server setting "
               "max_payload raises the limit)");
  answer.text = WriteTooLargeRefusal(answer, limit);
  return false;
}

void Peer::OnConfirm(const BusMessage& message) {
  const std::string sender = SenderOf(message);
  try {
    ReadConfirmCommand(message.payload);
  } catch (const RequestError& error) {
    log_.Warning("unknown command from " + sender + " (" + LogField(error.what()) + "); ignored");
    message.Failed(error.what());
    return;
  }
  log_.Event("confirm #" + std::to_string(++confirms_) + " from " + sender);
}

void Peer::OnTypes(ServiceConnection& bus, const BusMessage& message) const {
  std::string answer;
  try {
    answer =
        WriteTypesAnswer(*catalog_.Nodes(),
                         registry_ != nullptr ? registry_->CountsByType()
                                              : std::map<std::string, std::size_t, std::less<>>());
  } catch (const std::bad_alloc&) {
    log_.Warning("no memory for the types asked by " + SenderOf(message) + "; not answered");
    message.Failed("not enough memory");
    return;
  }
  bus.Reply(message, answer);
}

void Peer::OnAnnounce(ServiceConnection& bus, const BusMessage& message) const {
  Announced announced;
  try {
    announced = ReadAnnouncement(message.payload);
  } catch (const RequestError& error) {
    RefuseAnnouncement(bus, message, error.what(), Refusal::Invalid);
    return;
  }
  const std::string lane_key = LaneKey(announced.node.ServiceType, announced.node.ServiceName);
  if (!InLane(message, lane_key,
              [this, &bus, announced = std::move(announced)](const BusMessage& owned) {
                StoreAnnouncement(bus, owned, announced);
              })) {
    announcements_.Refused(Refusal::Unavailable);
    RefuseForNow(bus, message, kBusy, "an announcement");
  }
}

void Peer::StoreAnnouncement(ServiceConnection& bus, const BusMessage& message,
                             const Announced& announced) const {
  const Node& node = announced.node;
  // Why a RequestError refuses it, by how far it came.
  Refusal refusal = Refusal::FileNode;
  try {
    if (IsFileNode(node.ServiceType, node.ServiceName)) {
      throw RequestError("the nodes file holds a node of that type and name");
    }
    refusal = Refusal::Registry;
    const Registry::Stored stored = registry_->Announce(announced);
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
  bus.Reply(message, WriteAcceptance());
}

void Peer::RefuseForNow(ServiceConnection& bus, const BusMessage& message, std::string_view reason,
                        std::string_view what) const {
  log_.Warning("cannot take " + std::string(what) + " from " + SenderOf(message) + ": " +
               std::string(reason));
  message.Failed(reason);
  bus.Reply(message, WriteRefusal(reason, true));
}

void Peer::RefuseAnnouncement(ServiceConnection& bus, const BusMessage& message,
                              std::string_view reason, Refusal refusal) const {
  log_.Warning("refused an announcement from " + SenderOf(message) + ": " + LogField(reason));
  announcements_.Refused(refusal);
  message.Failed(reason);
  bus.Reply(message, WriteRefusal(reason));
}

void Peer::OnWithdraw(ServiceConnection& bus, const BusMessage& message) const {
  NodeName name;
  try {
    name = ReadWithdrawal(message.payload);
  } catch (const RequestError& error) {
    RefuseWithdrawal(bus, message, error.what());
    return;
  }
  const std::string lane_key = LaneKey(name.ServiceType, name.ServiceName);
  if (!InLane(message, lane_key, [this, &bus, name = std::move(name)](const BusMessage& owned) {
        StoreWithdrawal(bus, owned, name);
      })) {
    RefuseForNow(bus, message, kBusy, "a withdrawal");
  }
}

void Peer::StoreWithdrawal(ServiceConnection& bus, const BusMessage& message,
                           const NodeName& name) const {
  bool known = false;
  try {
    if (IsFileNode(name.ServiceType, name.ServiceName)) {
      throw RequestError("the nodes file holds a node of that type and name");
    }
    known = registry_->Withdraw(name);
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

void Peer::RefuseWithdrawal(ServiceConnection& bus, const BusMessage& message,
                            std::string_view reason) const {
  log_.Warning("refused a withdrawal from " + SenderOf(message) + ": " + LogField(reason));
  message.Failed(reason);
  bus.Reply(message, WriteRefusal(reason));
}

void Peer::OnWatchSync(ServiceConnection& bus, const BusMessage& message) const {
  std::string service_type;
  try {
    service_type = ReadQueryRequest(message.payload);
  } catch (const RequestError& error) {
    log_.Warning("unreadable sync of a watch from " + SenderOf(message) + " (" +
                 LogField(error.what()) + "); not answered");
    return;
  }
  const SyncLane::Admission admission =
      syncs_->Submit(message.reply, WaitingSync{std::move(service_type), HandedOnRequest(message)});
  if (admission == SyncLane::Admission::Queued) return;
  const char* const reason = admission == SyncLane::Admission::ClientFull
                                 ? "too many syncs of this client are waiting"
                                 : "too many syncs are waiting";
  log_.Warning("refused the sync of a watch from " + SenderOf(message) + ": " + reason);
  message.Failed(reason);
  bus.Reply(message, WriteRefusal(reason, true));
}

void Peer::AnswerSyncs(ServiceConnection& bus, const SyncLane::Round& round) const {
  if (!watch_->CatchUp()) {
    constexpr char kBehind[] = "the registry is behind its bucket";
    log_.Warning("refused " + std::to_string(round.size()) + " syncs of watches: " + kBehind);
    for (const WaitingSync& sync : round) {
      const BusMessage message = sync.request.message();
      message.Failed(kBehind);
      bus.Reply(message, WriteRefusal(kBehind, true));
    }
    return;
  }
  // The syncs of one type in a round share its snapshot, or the refusal of
  // one larger than the bus takes; none without the memory for it.
  struct Shared {
    std::optional<Answer> answer;
    bool fits = true;
  };
  std::map<std::string_view, Shared> snapshots;
  for (const WaitingSync& sync : round) {
    const BusMessage message = sync.request.message();
    auto [snapshot, first] = snapshots.try_emplace(sync.service_type);
    Shared& shared = snapshot->second;
    if (first) {
      try {
        Answer answer = watch_->Snapshot(sync.service_type);
        shared.fits = FitTheBus(bus, answer,
                                "sync of a watch from " + SenderOf(message) + " for \"" +
                                    LogField(sync.service_type) + "\"");
        shared.answer = std::move(answer);
      } catch (const std::bad_alloc&) {
        log_.Warning("no memory for the sync of a watch from " + SenderOf(message));
      }
    }
    if (!shared.answer) continue;
    if (!shared.fits) message.Failed("the answer is larger than the bus takes");
    bus.Reply(message, shared.answer->text);
  }
}

bool Peer::IsFileNode(std::string_view service_type, std::string_view service_name) const {
  const auto nodes = catalog_.Nodes();
  return std::any_of(nodes->begin(), nodes->end(), [&](const Node& node) {
    return node.ServiceType == service_type && node.ServiceName == service_name;
  });
}

std::string Peer::LaneKey(std::string_view service_type, std::string_view service_name) {
  std::string key(service_type);
  key += '\n';
  key += service_name;
  return key;
}

bool Peer::InLane(const BusMessage& message, std::string_view lane_key,
                  std::function<void(const BusMessage&)> handle) const {
  if (lanes_ == nullptr) {
    handle(message);
    return true;
  }
  // What the message's views point to lives only during this call. The
  // request counts once answered: when the task lets it go.
  return lanes_->Submit(lane_key, [request = std::make_shared<const HandedOnRequest>(message),
                                   handle = std::move(handle)]() mutable {
    handle(request->message());
    request.reset();
  });
}

}  // namespace zeroconfig::service
