#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "zeroconfig/ServiceNode.h"

namespace zeroconfig::tools {

// The bounds the service holds an announced node's text to, in bytes of
// UTF-8; the command-line tool checks a nodes file against them before it
// announces anything.
inline constexpr std::size_t kMaxNameBytes = 256;      // ServiceType, ServiceName, DisplayText
inline constexpr std::size_t kMaxHostBytes = 253;      // a DNS name at most
inline constexpr std::size_t kMaxAddressBytes = 64;    // an IPv6 address with its zone
inline constexpr std::size_t kMaxMessageBytes = 4096;  // the Message's JSON text

// Why `text`, the member `name` of an announcement, cannot be announced:
// longer than `max_bytes` (the message names the bound), or not printable
// UTF-8, a control character or an ill-formed sequence (the message names
// the byte it starts at, counted from 1). Empty when it can.
std::string AnnouncedTextFault(std::string_view name, std::string_view text, std::size_t max_bytes);

// The first fault of `node`'s text members by AnnouncedTextFault and of its
// Message (JSON, at most kMaxMessageBytes, nested at most the protocol's
// kMaxMessageDepth levels); empty when there is none.
std::string AnnouncedNodeFault(const ORVA::ZeroConfig::ServiceNode& node);

}  // namespace zeroconfig::tools
