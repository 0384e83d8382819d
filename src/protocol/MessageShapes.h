#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/BusProtocol.h"

// The shapes of the messages the service sends and the library reads (see
// BusProtocol.h for what each carries): the names of their members, and the
// writers of their fixed parts, so that the writer and the reader of a
// message cannot disagree.
namespace ORVA::ZeroConfig {

// The members of a node, in answers, announcements, the registry's records
// and the nodes file: ServiceNode's names, "Message" holding its JSON.
constexpr char kServiceNameMember[] = "ServiceName";
constexpr char kServiceTypeMember[] = "ServiceType";
constexpr char kDisplayTextMember[] = "DisplayText";
constexpr char kHostNameMember[] = "HostName";
constexpr char kIPAddressMember[] = "IPAddress";
constexpr char kTCPPortMember[] = "TCPPort";
constexpr char kIsLocalMember[] = "IsLocal";
constexpr char kIsOnlineMember[] = "IsOnline";
constexpr char kMessageMember[] = "Message";

// The member of a query's request that names its type (kServiceTypeMember)
// and that of the confirm command.
constexpr char kCommandMember[] = "Command";

// A query's answer lists its nodes under the member "Node" of the member
// "ZeroConfig", the path kNodeListPath in the tree's terms.
constexpr char kAnswerMember[] = "ZeroConfig";
constexpr char kNodeMember[] = "Node";
constexpr char kNodeListPath[] = "ZeroConfig.Node";

// The start and the end of an answer's UTF-8 text around its nodes.
inline std::string AnswerStart() {
  return std::string("{\"") + kAnswerMember + "\":{\"" + kNodeMember + "\":[";
}
constexpr char kAnswerEnd[] = "]}}";

// The members of an announcement beside its node's, and of a withdrawal.
constexpr char kTtlMember[] = "TTL";
constexpr char kOwnerMember[] = "Owner";

// The members of the service's verdict on an announcement or a withdrawal.
constexpr char kAcceptedMember[] = "Accepted";
constexpr char kFoundMember[] = "Found";
constexpr char kReasonMember[] = "Reason";
constexpr char kRetryMember[] = "Retry";

// The answer of the types request: under kTypesMember, one object per type
// with the members kServiceTypeMember and kNodesMember.
constexpr char kTypesMember[] = "Types";

// The members of the refusal of an answer too large (BusProtocol.h's
// kRefusedMember and kAnswerTooLarge), the types answer's count beside it.
constexpr char kNodesMember[] = "Nodes";
constexpr char kBytesMember[] = "Bytes";
constexpr char kMaxPayloadMember[] = "MaxPayload";

// The refusal of an answer of `nodes` nodes in `bytes` bytes, more than the
// bus's `max_payload`; `max_answer`, when not 0, is the largest answer in
// parts, told to an asker of parts whose answer exceeds even that.
inline std::string TooLargeRefusalText(std::uint64_t nodes, std::uint64_t bytes,
                                       std::int64_t max_payload, std::uint64_t max_answer = 0) {
  std::string refusal = std::string("{\"") + kRefusedMember + "\":\"" + kAnswerTooLarge + "\",\"" +
                        kNodesMember + "\":" + std::to_string(nodes) + ",\"" + kBytesMember +
                        "\":" + std::to_string(bytes) + ",\"" + kMaxPayloadMember +
                        "\":" + std::to_string(max_payload);
  if (max_answer != 0) {
    refusal += std::string(",\"") + kMaxAnswerMember + "\":" + std::to_string(max_answer);
  }
  return refusal + "}";
}

// The members of the watch's messages.
constexpr char kInstanceMember[] = "Instance";
constexpr char kSeqMember[] = "Seq";
constexpr char kPrevMember[] = "Prev";
constexpr char kRemovedMember[] = "Removed";
constexpr char kFileMember[] = "File";
constexpr char kFileNodesMember[] = "FileNodes";

// The members every watch message starts with, after its opening brace:
// "Instance":"<instance>","Seq":<sequence>. `instance` is a random id
// (hexadecimal), which needs no escape.
inline std::string WatchHead(std::string_view instance, std::uint64_t sequence) {
  return std::string("{\"") + kInstanceMember + "\":\"" + std::string(instance) + "\",\"" +
         kSeqMember + "\":" + std::to_string(sequence);
}

// A beat of the instance whose last change is `sequence`.
inline std::string WatchBeatText(std::string_view instance, std::uint64_t sequence) {
  return WatchHead(instance, sequence) + "}";
}

// A change: its members, then those of `answer`, the answer listing the
// node (its opening brace dropped).
inline std::string WatchChangeText(std::string_view instance, std::uint64_t sequence,
                                   std::uint64_t previous, bool removed, bool file,
                                   std::string_view answer) {
  return WatchHead(instance, sequence) + ",\"" + kPrevMember + "\":" + std::to_string(previous) +
         ",\"" + kRemovedMember + "\":" + (removed ? "true" : "false") + ",\"" + kFileMember +
         "\":" + (file ? "true" : "false") + "," + std::string(answer.substr(1));
}

// A sync's answer: its members, then those of `answer`, the answer listing
// the type's nodes (its opening brace dropped).
inline std::string WatchSnapshotText(std::string_view instance, std::uint64_t sequence,
                                     std::uint64_t file_nodes, std::string_view answer) {
  return WatchHead(instance, sequence) + ",\"" + kFileNodesMember +
         "\":" + std::to_string(file_nodes) + "," + std::string(answer.substr(1));
}

}  // namespace ORVA::ZeroConfig
