#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "NodesFile.h"

namespace zeroconfig::service {

using tools::Node;

// The bounds of an announcement. Text is counted in bytes of UTF-8.
inline constexpr std::size_t kMaxPayloadBytes = 8192;
inline constexpr std::size_t kMaxNameBytes = 256;      // ServiceType, ServiceName, DisplayText
inline constexpr std::size_t kMaxHostBytes = 253;      // a DNS name at most
inline constexpr std::size_t kMaxAddressBytes = 64;    // an IPv6 address with its zone
inline constexpr std::size_t kMaxMessageBytes = 4096;  // the Message's JSON text
inline constexpr std::int64_t kMinTtlSeconds = 1;
inline constexpr std::int64_t kMaxTtlSeconds = 3600;

// A node as announced: its fields (JSON holds the Message as compact JSON
// text; IsLocal and IsOnline are the registry's to set) and how long, in
// seconds, it stays online without renewal.
struct Announced {
  Node node;
  std::int64_t ttl_seconds = 0;
};

// Which announced node a withdrawal names.
struct NodeName {
  std::string ServiceType;
  std::string ServiceName;
};

// Reads an announcement (UTF-8 JSON, see BusProtocol.h) and checks every
// member: type and name non-empty printable text, every text printable and
// bounded, the port 0 to 65535, Message valid JSON text, the TTL 1 to 3600.
// Members it does not know are ignored. Throws RequestError with the reason.
Announced ReadAnnouncement(std::string_view payload);

// The same for a withdrawal, which names the type and the name.
NodeName ReadWithdrawal(std::string_view payload);

// `announced` in the announcement's own form, as the registry stores it.
std::string WriteAnnouncement(const Announced& announced);

// "orva,Kelvo" "kelvo-1": an announced node as a log line names it, its
// text made printable.
std::string LogName(std::string_view service_type, std::string_view service_name);

// The answers to an announcement or a withdrawal. A `temporary` refusal
// ("Retry": true) says that the same request may succeed later.
std::string WriteAcceptance();
std::string WriteRefusal(std::string_view reason, bool temporary = false);

}  // namespace zeroconfig::service
