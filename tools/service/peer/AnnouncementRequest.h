#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "NodesFile.h"
#include "protocol/BusProtocol.h"

namespace zeroconfig::service {

// The bounds of an announcement, beside those of its text (AnnouncedText.h).
inline constexpr std::size_t kMaxPayloadBytes = ORVA::ZeroConfig::kMaxAnnouncementBytes;
inline constexpr std::int64_t kMinTtlSeconds = 1;
inline constexpr std::int64_t kMaxTtlSeconds = 3600;

// A node as announced: its fields (JSON holds the Message as compact JSON
// text; IsLocal and IsOnline are the registry's to set), how long, in
// seconds, it stays online without renewal, and the digest of its owner's
// token (see OwnerDigest; empty for an announcer that names no owner).
struct Announced {
  Node node;
  std::int64_t ttl_seconds = 0;
  std::string owner_digest;
};

// Which announced node a withdrawal names, and who asks.
struct NodeName {
  std::string ServiceType;
  std::string ServiceName;
  std::string owner_digest;
};

// Reads an announcement (UTF-8 JSON, see BusProtocol.h) and checks every
// member: type and name non-empty printable text, every text printable and
// bounded, the port 0 to 65535, Message valid JSON text, the TTL 1 to 3600,
// the owner absent or an owner token, of which only the digest is kept.
// Members it does not know are ignored. Throws RequestError with the reason.
Announced ReadAnnouncement(std::string_view payload);

// The same for a withdrawal, which names the type, the name and the owner.
NodeName ReadWithdrawal(std::string_view payload);

// `announced` in the announcement's own form with "OwnerDigest" instead of
// the owner, as the registry stores it; never the token.
std::string WriteAnnouncement(const Announced& announced);

// An announcement as the registry stored it (WriteAnnouncement; a value
// without "OwnerDigest", as stored before owners, has no owner). Throws
// RequestError with the reason.
Announced ReadStoredAnnouncement(std::string_view value);

// "orva,Kelvo" "kelvo-1": an announced node as a log line names it, its
// text made printable.
std::string LogName(std::string_view service_type, std::string_view service_name);

// The answers to an announcement or a withdrawal. A `temporary` refusal
// ("Retry": true) says that the same request may succeed later; a
// withdrawal of a node the service did not hold is accepted with
// "Found": false.
std::string WriteAcceptance();
std::string WriteAcceptanceOfNoNode();
std::string WriteRefusal(std::string_view reason, bool temporary = false);

}  // namespace zeroconfig::service
