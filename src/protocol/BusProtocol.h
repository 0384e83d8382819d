#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// How the library speaks to the ZeroConfig service over the bus: its address,
// the bus client's construction values, the identity it sends under, the
// message numbers and the NATS subjects they make, the headers and the
// prefixes of the bus's own subjects the service uses. The reference service
// and the command-line tool speak the same protocol, so they take it from
// here; it depends on nothing, so the transport takes its names from here too.
namespace ORVA::ZeroConfig {

// The ZeroConfig service's address on the bus.
constexpr char BUSID_ZeroConfig[] = "ZeroConfig";

// The bus client's construction values and the identity the library sends under.
constexpr int kBusPort = 53053;
constexpr int kBusInstance = 1;
constexpr char kSourceID[] = "ZC.Client";

// The query (answered) and the confirm command (unanswered).
constexpr unsigned long kQueryMessage = 7094;
constexpr unsigned long kConfirmMessage = 5110;
constexpr std::uint32_t kConfirmCommand = 7520;

// The NATS subject of a numbered message, "<destination>.<number>", made
// from the number so that the two cannot disagree.
template <unsigned long Number>
constexpr auto NumberedSubject() {
  constexpr std::size_t kDestination = sizeof(BUSID_ZeroConfig) - 1;
  constexpr std::size_t kDigits = [] {
    std::size_t digits = 1;
    for (unsigned long rest = Number; rest >= 10; rest /= 10) ++digits;
    return digits;
  }();
  std::array<char, kDestination + 1 + kDigits + 1> subject{};
  for (std::size_t i = 0; i < kDestination; ++i) subject[i] = BUSID_ZeroConfig[i];
  subject[kDestination] = '.';
  unsigned long rest = Number;
  for (std::size_t i = kDestination + kDigits; i > kDestination; --i, rest /= 10) {
    subject[i] = static_cast<char>('0' + rest % 10);
  }
  return subject;
}
inline constexpr auto kQuerySubjectText = NumberedSubject<kQueryMessage>();
inline constexpr auto kConfirmSubjectText = NumberedSubject<kConfirmMessage>();

// The subjects of the two messages and the queue group the service's
// instances share.
inline constexpr const char* kQuerySubject = kQuerySubjectText.data();
inline constexpr const char* kConfirmSubject = kConfirmSubjectText.data();
constexpr char kQueueGroup[] = "ZeroConfig";

// Announcing a node to the service's live registry and withdrawing it: NATS
// requests on word subjects beside the numbered ones, so they never collide
// with a message number. Their payloads and answers are UTF-8 JSON: an
// announcement is an object with the members "ServiceType", "ServiceName",
// "DisplayText", "HostName", "IPAddress", "TCPPort", "Message" (JSON text in
// a string), "TTL" (seconds) and "Owner"; a withdrawal holds "ServiceType",
// "ServiceName" and "Owner". The owner is a token of 32 lowercase hexadecimal
// characters that the announcer makes once at random: while a node is online
// only its owner may replace, renew or withdraw it. The answer is {"Accepted":true} or
// {"Accepted":false,"Reason":"..."}, with "Retry":true when the same request
// may succeed later (the bus could not store it for the moment).
constexpr char kAnnounceSubject[] = "ZeroConfig.Announce";
// The largest announcement or withdrawal the service takes, in bytes.
constexpr std::size_t kMaxAnnouncementBytes = 8192;
constexpr char kWithdrawSubject[] = "ZeroConfig.Withdraw";
// The service types the service knows: a request whose payload is ignored,
// answered with UTF-8 JSON {"Types":[{"ServiceType":"...","Nodes":N},...]},
// the types of its nodes file and registry in the order of their names.
constexpr char kTypesSubject[] = "ZeroConfig.Types";
// The identity announcements are sent under.
constexpr char kAnnouncerSourceID[] = "ZC.Announcer";
// The JetStream key-value bucket that holds the announced nodes.
constexpr char kRegistryBucket[] = "ZeroConfig-Registry";

// Following a service type. Every instance of the service publishes each
// change of a type's nodes on WatchSubject(type) and a beat on
// kWatchBeatSubject every kWatchBeatMs milliseconds; a watcher asks one
// instance for the type's nodes on kWatchSyncSubject. Payloads are JSON in
// Windows-1252 with \uXXXX escapes, as the answers to queries are, and
// carry the nodes as those answers do (under "ZeroConfig"."Node"):
//   change: {"Instance":"<id>","Seq":<n>,"Prev":<p>,"Removed":<bool>,
//            "File":<bool>,"ZeroConfig":{"Node":[<the node's whole state>]}}
//   beat:   {"Instance":"<id>","Seq":<n>}
//   sync:   the query's request; its answer is
//           {"Instance":"<id>","Seq":<n>,"FileNodes":<k>,
//            "ZeroConfig":{"Node":[<every node, as a query lists them>]}}
//           or, from an instance too busy or behind its bucket to answer
//           now, {"Accepted":false,"Reason":"...","Retry":true}
// An instance's id is fixed while it runs. "Seq" counts its changes, of
// every type, from 1: a change's is its own number, a beat's that of the
// instance's last change, a sync's that of the type's last change its nodes
// include (the instance's last when it remembers none of the type). A
// change's "Prev" is the number of the type's change before it, 0 when the
// instance remembers none: it forgets a type once the removal of its last
// node is told. So a watcher takes a change whose "Prev" is the last it
// took, or 0 while it holds no node; any other tells it that a change was
// missed (or forged: on a bus where anyone may publish, anyone may tell
// changes), as does a number taken that exceeds a later beat's. A file node
// (the first "FileNodes" of a sync, "File" of a change) keeps the file's
// IsLocal; an announced node is local when its host is the watcher's own.
// The refusal of an answer (to a query or a sync) that would not fit in one
// bus message: the service sends, instead of the nodes,
//   {"Refused":"AnswerTooLarge","Nodes":<n>,"Bytes":<size>,"MaxPayload":<limit>}
// the nodes the answer holds, its size and the largest message the bus
// takes, in bytes. It has no "ZeroConfig" member, so a client that does not
// know it finds no nodes in it; every answer that fits is sent as ever.
constexpr char kRefusedMember[] = "Refused";
constexpr char kAnswerTooLarge[] = "AnswerTooLarge";

// Answers in parts. A request that carries kAnswerInPartsHeader (any value)
// takes an answer (to a query or a sync) larger than one bus message as a
// sequence of messages to its reply subject: consecutive byte slices of the
// one answer's text, in order, each within the bus's max_payload, headers
// included. Every part carries
//   kPartHeader       its number, from 1
//   kPartsHeader      how many parts the answer has
//   kAnswerBytesHeader the size of the whole answer, in bytes
// and the last one kPartEndHeader ("true"). The asker joins the parts in
// the order of their numbers and reads the whole as the one answer it is.
// An answer that fits in one message goes as one message without part
// headers, as to an asker that does not take parts; an asker that does not
// take parts still gets the refusal above for an answer that does not fit.
// An answer in parts holds at most kMaxAnswerBytes: a larger one is
// refused, to an asker of parts too, with "MaxAnswer":kMaxAnswerBytes
// beside the refusal's other members.
constexpr char kAnswerInPartsHeader[] = "Orva-Answer-In-Parts";
constexpr char kPartHeader[] = "Orva-Part";
constexpr char kPartsHeader[] = "Orva-Parts";
constexpr char kAnswerBytesHeader[] = "Orva-Answer-Bytes";
constexpr char kPartEndHeader[] = "Orva-Part-End";
constexpr char kMaxAnswerMember[] = "MaxAnswer";
// The largest answer an asker joins from parts, in bytes, and so the most
// memory one request's parts take (256 MiB: about a million nodes).
constexpr std::size_t kMaxAnswerBytes = std::size_t{256} << 20;
// The bytes of a part's message that its headers may take, at most: the
// header block's first line and end, and the four headers with numbers of
// up to 20 digits.
constexpr std::size_t kPartHeaderRoom = 256;

constexpr char kWatchSubjectPrefix[] = "ZeroConfig.Watch.Type.";
constexpr char kWatchBeatSubject[] = "ZeroConfig.Watch.Beat";
constexpr char kWatchSyncSubject[] = "ZeroConfig.Watch.Sync";
constexpr int kWatchBeatMs = 1000;

// The longest service type whose changes go on a subject that names it in
// hexadecimal; a longer one would make a subject the server refuses (longer
// than its max_control_line, 4 KB by default), and it closes the connection
// that sends one, every other call on it included.
constexpr std::size_t kLongestSubjectType = 1024;

// The subject of the changes of `service_type` (UTF-8): the prefix and the
// type's bytes in lowercase hexadecimal, or "-" for the empty type. A type
// longer than kLongestSubjectType goes by "digest-" and its 64-bit FNV-1a
// hash in hexadecimal: such types may share a subject, so a watcher of one
// takes only the changes whose node has its type.
inline std::string WatchSubject(std::string_view service_type) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string subject = kWatchSubjectPrefix;
  if (service_type.empty()) return subject + '-';
  if (service_type.size() > kLongestSubjectType) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : service_type) {
      hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    subject += "digest-";
    for (int shift = 60; shift >= 0; shift -= 4) subject += kHex[(hash >> shift) & 0xF];
    return subject;
  }
  for (const char c : service_type) {
    const auto byte = static_cast<unsigned char>(c);
    subject += kHex[byte >> 4];
    subject += kHex[byte & 0xF];
  }
  return subject;
}

// The header that carries a message's source identity.
constexpr char kSourceHeader[] = "Orva-Source";

// The header that carries the sending machine's host name, beside the source
// identity, so that a peer can tell what is local to the sender. Peers that
// do not know it ignore it.
constexpr char kHostHeader[] = "Orva-Host";

// The header of a registry delete marker that names the removal it is.
constexpr char kRemovalHeader[] = "Orva-Removal";

// The root of the inboxes nats.c makes ("_INBOX.<token>"), the prefix of a
// connection's inboxes unless it is given another.
constexpr char kInboxRoot[] = "_INBOX";
constexpr char kInboxStart[] = "_INBOX.";

// The inboxes of the service's registry connection: outside kInboxStart,
// which the service's answering connection publishes to, so that no answer
// can reach them.
constexpr char kRegistryInboxPrefix[] = "_INBOX_ZeroConfig_Registry";

// The prefix of every subject the watch uses, the service's own included.
constexpr char kWatchPrefix[] = "ZeroConfig.Watch.";

// The bus's service API the service answers: "$SRV.<verb>[.<name>[.<id>]]".
constexpr char kServiceApiPrefix[] = "$SRV.";

// The stream of a JetStream key-value bucket and the subject of one of its
// keys (or of a wildcard over them, such as ">"), the registry's first.
inline std::string BucketStream(std::string_view bucket) {
  return std::string("KV_").append(bucket);
}
inline std::string BucketKeySubject(std::string_view bucket, std::string_view key) {
  return std::string("$KV.").append(bucket).append(".").append(key);
}
inline std::string RegistryStream() { return BucketStream(kRegistryBucket); }
inline std::string RegistryKeySubject(std::string_view key) {
  return BucketKeySubject(kRegistryBucket, key);
}

}  // namespace ORVA::ZeroConfig
