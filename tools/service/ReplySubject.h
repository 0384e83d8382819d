#pragma once

#include <cstddef>
#include <string_view>

namespace zeroconfig::service {

// The reply subjects the service answers: "_INBOX." and one or more tokens
// of letters, digits, '-' and '_', separated by dots, at most
// kMaxReplySubjectBytes in all. That is the form of the inboxes nats.c makes
// (under any prefix that starts with "_INBOX."). A request naming any other
// reply subject (a JetStream API subject, a bucket's key, another service's
// subject) is not answered, so that no caller can make the service publish
// where the caller itself may not.
inline constexpr std::size_t kMaxReplySubjectBytes = 256;

bool IsInboxSubject(std::string_view subject) noexcept;

}  // namespace zeroconfig::service
