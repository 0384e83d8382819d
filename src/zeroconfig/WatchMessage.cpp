#include "zeroconfig/WatchMessage.h"

#include <exception>
#include <utility>

#include "platform/text/DString.h"
#include "platform/tree/Document.h"
#include "protocol/MessageMembers.h"
#include "protocol/MessageShapes.h"
#include "zeroconfig/AnswerRefusal.h"
#include "zeroconfig/MessageToNodeList.h"
#include "zeroconfig/TextConversion.h"

namespace ORVA::ZeroConfig {
namespace {

using Utility::Document;

// The instance that sent a message: a non-empty member kInstanceMember.
std::optional<std::string> InstanceOf(const Document& document) {
  std::string instance = DStringToString(MemberText(document, kInstanceMember));
  if (instance.empty()) return std::nullopt;
  return instance;
}

// The message parsed once: its members are read from the document, its nodes
// decoded from it as a query's answer.
struct Parsed {
  Document document;
  std::vector<ServiceNode> nodes;
};

std::optional<Parsed> Parse(std::string_view payload, bool with_nodes) {
  try {
    Parsed parsed{Document::ParsePooled(payload), {}};
    if (with_nodes) MessageToNodeList(parsed.document, parsed.nodes);
    return parsed;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<WatchChange> ReadWatchChange(std::string_view payload) {
  std::optional<Parsed> parsed = Parse(payload, true);
  if (!parsed || parsed->nodes.size() != 1) return std::nullopt;
  auto instance = InstanceOf(parsed->document);
  const auto sequence = MemberCount(parsed->document, kSeqMember);
  const auto previous = MemberCount(parsed->document, kPrevMember);
  if (!instance || !sequence || !previous) return std::nullopt;
  return WatchChange{std::move(*instance),
                     *sequence,
                     *previous,
                     MemberText(parsed->document, kRemovedMember).To<bool>(),
                     MemberText(parsed->document, kFileMember).To<bool>(),
                     std::move(parsed->nodes.front())};
}

std::optional<WatchSnapshot> ReadWatchSnapshot(std::string_view payload) {
  std::optional<Parsed> parsed = Parse(payload, true);
  if (!parsed) return std::nullopt;
  if (const auto refusal = RefusalIn(parsed->document)) {
    WatchSnapshot refused;
    refused.refusal = Describe(*refusal);
    return refused;
  }
  auto instance = InstanceOf(parsed->document);
  const auto sequence = MemberCount(parsed->document, kSeqMember);
  const auto file_nodes = MemberCount(parsed->document, kFileNodesMember);
  if (!instance || !sequence || !file_nodes || *file_nodes > parsed->nodes.size()) {
    return std::nullopt;
  }
  return WatchSnapshot{std::move(*instance),
                       *sequence,
                       static_cast<std::size_t>(*file_nodes),
                       std::move(parsed->nodes),
                       {}};
}

std::optional<WatchBeat> ReadWatchBeat(std::string_view payload) {
  const std::optional<Parsed> parsed = Parse(payload, false);
  if (!parsed) return std::nullopt;
  auto instance = InstanceOf(parsed->document);
  const auto sequence = MemberCount(parsed->document, kSeqMember);
  if (!instance || !sequence) return std::nullopt;
  return WatchBeat{std::move(*instance), *sequence};
}

}  // namespace ORVA::ZeroConfig
