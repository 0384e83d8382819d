/*
 * Checks a subject in one pass after the fixed prefix, remembering only whether the current token
 * is still empty.
 */
#include "ReplySubject.h"

namespace zeroconfig::service {
namespace {

constexpr std::string_view kInboxStart = "_INBOX.";

bool IsTokenCharacter(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

bool IsInboxSubject(std::string_view subject) noexcept {
  if (subject.size() > kMaxReplySubjectBytes || !subject.starts_with(kInboxStart)) return false;
  const std::string_view tokens = subject.substr(kInboxStart.size());
  // Starts true so that a bare "_INBOX." fails at the end; "_INBOX.a..b" fails at its second dot
  // and "_INBOX.a." at the return.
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

}  // namespace zeroconfig::service
