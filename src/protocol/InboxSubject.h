#pragma once

#include <cstddef>
#include <string_view>

#include "protocol/BusProtocol.h"

namespace ORVA::ZeroConfig {

// The reply subjects the service answers: kInboxStart and one or more tokens
// of letters, digits, '-' and '_', separated by dots, at most
// kMaxReplySubjectBytes in all. That is the form of the inboxes nats.c makes
// (under any prefix that starts with kInboxStart). A request naming any other
// reply subject (a JetStream API subject, a bucket's key, another service's
// subject) is not answered, so that no caller can make the service publish
// where the caller itself may not.
inline constexpr std::size_t kMaxReplySubjectBytes = 256;

constexpr bool IsInboxSubject(std::string_view subject) noexcept {
  const std::string_view start = kInboxStart;
  if (subject.size() > kMaxReplySubjectBytes || !subject.starts_with(start)) return false;
  bool token_empty = true;
  for (const char c : subject.substr(start.size())) {
    if (c == '.') {
      if (token_empty) return false;
      token_empty = true;
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_') {
      token_empty = false;
    } else {
      return false;
    }
  }
  return !token_empty;
}

// The longest inbox prefix a client takes: room is left for the unique token
// and the request number that follow it in every reply subject.
inline constexpr std::size_t kMaxInboxPrefixBytes = 200;

// True for an inbox prefix whose reply subjects the service answers:
// kInboxRoot, or kInboxStart and tokens as above, at most kMaxInboxPrefixBytes.
constexpr bool IsAnsweredInboxPrefix(std::string_view prefix) noexcept {
  if (prefix == kInboxRoot) return true;
  return prefix.size() <= kMaxInboxPrefixBytes && IsInboxSubject(prefix);
}

}  // namespace ORVA::ZeroConfig
