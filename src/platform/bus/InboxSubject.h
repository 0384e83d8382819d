#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/InboxSubject.h"

namespace ORVA::ServiceBus::Controller {

// The protocol's rules for reply subjects and inbox prefixes, which the
// inboxes of this component's connections follow.
using ZeroConfig::IsAnsweredInboxPrefix;
using ZeroConfig::IsInboxSubject;
using ZeroConfig::kMaxInboxPrefixBytes;
using ZeroConfig::kMaxReplySubjectBytes;

// The id of the request a reply subject "<inbox>.<id>" answers: the decimal
// number after its last dot; nothing when that token is not one.
std::optional<std::uint64_t> RequestIdIn(std::string_view subject) noexcept;

// The inbox prefix of ORVA_BUS_INBOX_PREFIX, kInboxRoot when unset or empty.
std::string InboxPrefix();

// Names the inbox prefix of ORVA_BUS_INBOX_PREFIX when the service would not
// answer it (`ORVA_BUS_INBOX_PREFIX "<prefix>"`); empty when it would.
std::string InboxPrefixRefusal();

}  // namespace ORVA::ServiceBus::Controller
