#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ORVA::ServiceBus::Controller {

// The reply subjects the ZeroConfig service answers: kInboxStart and one or
// more tokens of letters, digits, '-' and '_', separated by dots, at most
// kMaxReplySubjectBytes in all. That is the form of the inboxes nats.c makes
// (under any prefix that starts with kInboxStart). A request naming any other
// reply subject (a JetStream API subject, a bucket's key, another service's
// subject) is not answered, so that no caller can make the service publish
// where the caller itself may not.
inline constexpr std::size_t kMaxReplySubjectBytes = 256;

bool IsInboxSubject(std::string_view subject) noexcept;

// The longest inbox prefix a client takes: room is left for the unique token
// and the request number that follow it in every reply subject.
inline constexpr std::size_t kMaxInboxPrefixBytes = 200;

// True for an inbox prefix whose reply subjects the service answers:
// kInboxRoot, or kInboxStart and tokens as above, at most kMaxInboxPrefixBytes.
bool IsAnsweredInboxPrefix(std::string_view prefix) noexcept;

// The id of the request a reply subject "<inbox>.<id>" answers: the decimal
// number after its last dot; nothing when that token is not one.
std::optional<std::uint64_t> RequestIdIn(std::string_view subject) noexcept;

// The inbox prefix of ORVA_BUS_INBOX_PREFIX, kInboxRoot when unset or empty.
std::string InboxPrefix();

// Names the inbox prefix of ORVA_BUS_INBOX_PREFIX when the service would not
// answer it (`ORVA_BUS_INBOX_PREFIX "<prefix>"`); empty when it would.
std::string InboxPrefixRefusal();

}  // namespace ORVA::ServiceBus::Controller
