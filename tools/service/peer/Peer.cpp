/*
 * Answers the bus's queries, confirm commands, type listings and watch syncs from the file's nodes
 * and the announced ones. Queries and type listings are answered within their callback, and a
 * confirm is only logged. A sync is parsed, queued in the sync lane and answered later by
 * AnswerSyncs, together with the others of its round. Query and sync answers pass the same size
 * check, TooLarge, which puts a short refusal in place of a text the asker cannot be sent.
 */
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
#include "protocol/BusProtocol.h"

namespace zeroconfig::service {
namespace {

using ORVA::ZeroConfig::kConfirmSubject;
using ORVA::ZeroConfig::kQuerySubject;
using ORVA::ZeroConfig::kQueueGroup;
using ORVA::ZeroConfig::kTypesSubject;
using ORVA::ZeroConfig::kWatchSyncSubject;

// Marks each of `nodes` local when its host is `asker_host`.
std::vector<Node> MarkLocal(std::vector<Node> nodes, std::string_view asker_host) {
  // Works on its own copy of the list, so the mark for one asker does not show in another's
  // answer.
  for (Node& node : nodes) {
    // Upper and lower case are equal in host names. The sizes are compared first because
    // strncasecmp looks at no more than the given length: without that, the asker "box" would
    // match the host "box-2". An empty asker host matches nothing.
    node.IsLocal = !asker_host.empty() && node.HostName.size() == asker_host.size() &&
                   strncasecmp(node.HostName.data(), asker_host.data(), asker_host.size()) == 0;
  }
  return nodes;
}

}  // namespace

Peer::Peer(const Catalog& catalog, const AnnouncedNodes& announced, WatchFeed& watch,
           SyncLane& syncs, const Log& log, std::string host_name)
    : catalog_(catalog),
      announced_(announced),
      watch_(watch),
      syncs_(syncs),
      log_(log),
      host_name_(std::move(host_name)) {}

void Peer::Serve(ServiceConnection& bus) {
  // Started before the subscription to syncs, so that a round has its handler by the time the
  // first sync can be submitted.
  syncs_.Start([this, &bus](SyncLane::Round round) { AnswerSyncs(bus, round); });
  bus.QueueSubscribe(
      kWatchSyncSubject, kQueueGroup,
      [this, &bus](const BusMessage& message) { OnWatchSync(bus, message); }, "watch-sync");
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
}

// Once there is a reply subject, the asker gets a reply even when the query is unreadable or
// memory runs out; the text is then empty.
void Peer::OnQuery(ServiceConnection& bus, const BusMessage& message) const {
  const std::string sender = SenderOf(message);
  if (message.reply.empty()) {
    log_.Warning("query from " + sender + " without a reply subject; not answered");
    message.Failed("no reply subject");
    return;
  }
  // Declared outside the try block so that its empty default is what gets sent when reading the
  // query throws.
  Answer answer;
  try {
    const std::string service_type = ReadQueryRequest(message.payload);
    // An asker that does not name its host is taken to be on the service's own. The mark is set on
    // announced nodes only; those of the file go out as the catalog holds them.
    const std::string_view asker_host = message.host.empty() ? host_name_ : message.host;
    answer = WriteAnswer(*catalog_.Nodes(), MarkLocal(announced_.NodesOf(service_type), asker_host),
                         service_type);
    const std::string query = "query from " + sender + " for \"" + LogField(service_type) + "\"";
    if (std::optional<std::string> refusal = TooLarge(bus, message, answer, query)) {
      answer.text = std::move(*refusal);
      message.Failed("the answer is larger than the bus takes");
    } else {
      log_.Event(query + ": " + NodeCount(answer.node_count));
    }
  } catch (const RequestError& error) {
    log_.Warning("unreadable query from " + sender + " (" + LogField(error.what()) +
                 "); empty answer");
    message.Failed(error.what());
  } catch (const std::bad_alloc&) {
    // Memory may also run out after the answer was filled, while the log text is built, so the
    // answer is cleared to match what the log says.
    answer = Answer{};
    log_.Warning("no memory for the answer to " + sender + "; empty answer");
    message.Failed("not enough memory");
  }
  bus.Reply(message, answer.text);
}

// Gives the refusal to send instead of the answer, or nothing when the answer fits. `request` only
// opens the warning in the log.
std::optional<std::string> Peer::TooLarge(const ServiceConnection& bus, const BusMessage& message,
                                          const Answer& answer, const std::string& request) const {
  const std::int64_t max_payload = bus.MaxPayload();
  // An asker that takes parts is held to the limit for a whole answer, another to what fits in one
  // bus message. The 0 also tells WriteTooLargeRefusal that no limit for parts applies.
  const std::size_t max_answer = message.takes_parts ? ORVA::ZeroConfig::kMaxAnswerBytes : 0;
  const std::uint64_t limit =
      message.takes_parts ? max_answer : static_cast<std::uint64_t>(max_payload);
  // An answer of exactly the limit passes. A maximum payload of zero or less turns the check off
  // for both kinds of asker, and as it is tested first, a limit cast from a negative number is not
  // used.
  if (max_payload <= 0 || answer.text.size() <= limit) return std::nullopt;
  log_.Warning(
      request + ": " + NodeCount(answer.node_count) + " in " + std::to_string(answer.text.size()) +
      " bytes, more than " +
      (message.takes_parts ? "an answer in parts may hold (" + std::to_string(limit) + " bytes)"
                           : "the bus's maximum message size of " + std::to_string(limit) +
                                 " bytes, to an asker that takes no answer in parts") +
      "; answered with a refusal that names the size" +
      (message.takes_parts ? "" : " (the nats-server setting max_payload raises the limit)"));
  return WriteTooLargeRefusal(answer, max_payload, max_answer);
}

// Sends no reply in either case; the outcome shows in the log.
void Peer::OnConfirm(const BusMessage& message) {
  const std::string sender = SenderOf(message);
  try {
    ReadConfirmCommand(message.payload);
  } catch (const RequestError& error) {
    log_.Warning("unknown command from " + sender + " (" + LogField(error.what()) + "); ignored");
    message.Failed(error.what());
    return;
  }
  // The number rises only for commands that could be read, as the handler above returns before it.
  log_.Event("confirm #" + std::to_string(++confirms_) + " from " + sender);
}

// Does not look at the payload, so there is nothing to refuse. Unlike OnQuery it sends no reply
// when memory runs out.
void Peer::OnTypes(ServiceConnection& bus, const BusMessage& message) const {
  std::string answer;
  try {
    answer = WriteTypesAnswer(*catalog_.Nodes(), announced_.CountsByType());
  } catch (const std::bad_alloc&) {
    log_.Warning("no memory for the types asked by " + SenderOf(message) + "; not answered");
    message.Failed("not enough memory");
    return;
  }
  bus.Reply(message, answer);
}

// Only admits the sync. One that is queued is answered by AnswerSyncs; one that is turned away is
// answered here.
void Peer::OnWatchSync(ServiceConnection& bus, const BusMessage& message) const {
  std::string service_type;
  try {
    service_type = ReadQueryRequest(message.payload);
  } catch (const RequestError& error) {
    log_.Warning("unreadable sync of a watch from " + SenderOf(message) + " (" +
                 LogField(error.what()) + "); not answered");
    return;
  }
  // The request is handed on as a HandedOnRequest because it has to last beyond this callback. The
  // reply subject goes along as the first argument, and the lane may refuse for one client's sake
  // or for its total.
  const SyncLane::Admission admission =
      syncs_.Submit(message.reply, WaitingSync{std::move(service_type), HandedOnRequest(message)});
  if (admission == SyncLane::Admission::Queued) return;
  const char* const reason = admission == SyncLane::Admission::ClientFull
                                 ? "too many syncs of this client are waiting"
                                 : "too many syncs are waiting";
  log_.Warning("refused the sync of a watch from " + SenderOf(message) + ": " + reason);
  message.Failed(reason);
  bus.Reply(message, WriteRefusal(reason, true));
}

// Catches up once for the whole round, before any snapshot is taken. If that fails, each sync in
// the round is refused with a request to retry rather than answered from a registry that lags.
void Peer::AnswerSyncs(ServiceConnection& bus, const SyncLane::Round& round) const {
  if (!watch_.CatchUp()) {
    constexpr char kBehind[] = "the registry is behind its bucket";
    log_.Warning("refused " + std::to_string(round.size()) + " syncs of watches: " + kBehind);
    for (const WaitingSync& sync : round) {
      const BusMessage message = sync.request.message();
      message.Failed(kBehind);
      bus.Reply(message, WriteRefusal(kBehind, true));
    }
    return;
  }
  // The syncs of one type in a round share its snapshot, and the refusal
  // of one too large, made once for the askers of parts and once for the
  // others; none without the memory for it.
  struct Verdict {
    // Needed beside `refusal`, which is empty both before the check and after a check that found
    // the answer fits.
    bool made = false;
    std::optional<std::string> refusal;
  };
  struct Shared {
    std::optional<Answer> answer;
    Verdict verdicts[2];  // by whether the asker takes parts
  };
  // The keys are views of the type names held in `round`, which outlives the map.
  std::map<std::string_view, Shared> snapshots;
  for (const WaitingSync& sync : round) {
    const BusMessage message = sync.request.message();
    // `first` is true for the first sync of a type only. Five syncs of one type, two of them from
    // askers of parts, cost one snapshot and two size checks.
    auto [snapshot, first] = snapshots.try_emplace(sync.service_type);
    Shared& shared = snapshot->second;
    if (first) {
      try {
        shared.answer = watch_.Snapshot(sync.service_type);
      } catch (const std::bad_alloc&) {
        log_.Warning("no memory for the sync of a watch from " + SenderOf(message));
      }
    }
    // Also reached by later syncs of a type whose snapshot ran out of memory: it is not tried
    // again in this round, and they go without a reply.
    if (!shared.answer) continue;
    Verdict& verdict = shared.verdicts[message.takes_parts ? 1 : 0];
    if (!verdict.made) {
      // The warning names the asker whose sync led to the check; others that share the verdict are
      // not logged one by one, though each is marked failed and answered below.
      verdict.refusal = TooLarge(bus, message, *shared.answer,
                                 "sync of a watch from " + SenderOf(message) + " for \"" +
                                     LogField(sync.service_type) + "\"");
      verdict.made = true;
    }
    if (verdict.refusal) {
      message.Failed("the answer is larger than the bus takes");
      bus.Reply(message, *verdict.refusal);
    } else {
      bus.Reply(message, shared.answer->text);
    }
  }
}

}  // namespace zeroconfig::service
