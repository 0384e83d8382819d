#include "platform/bus/InboxSubject.h"

#include <cstdlib>

#include "platform/bus/BusNames.h"

namespace ORVA::ServiceBus::Controller {
namespace {

constexpr std::string_view kInboxRoot = "_INBOX";
constexpr std::string_view kInboxStart = "_INBOX.";

bool IsTokenCharacter(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

bool IsInboxSubject(std::string_view subject) noexcept {
  if (subject.size() > kMaxReplySubjectBytes || !subject.starts_with(kInboxStart)) return false;
  const std::string_view tokens = subject.substr(kInboxStart.size());
  bool token_empty = true;
  for (const char c : tokens) {
    if (c == '.') {
      if (token_empty) return false;
      token_empty = true;
    } else if (IsTokenCharacter(c)) {
      token_empty = false;
    } else {
      return false;
    }
  }
  return !token_empty;
}

bool IsAnsweredInboxPrefix(std::string_view prefix) noexcept {
  if (prefix == kInboxRoot) return true;
  return prefix.size() <= kMaxInboxPrefixBytes && IsInboxSubject(prefix);
}

std::string InboxPrefix() {
  const char* const prefix = std::getenv(kInboxPrefixVariable);
  return prefix != nullptr && *prefix != '\0' ? prefix : std::string(kInboxRoot);
}

std::string InboxPrefixRefusal() {
  const std::string prefix = InboxPrefix();
  if (IsAnsweredInboxPrefix(prefix)) return "";
  return std::string(kInboxPrefixVariable) + " \"" + prefix + "\"";
}

}  // namespace ORVA::ServiceBus::Controller
