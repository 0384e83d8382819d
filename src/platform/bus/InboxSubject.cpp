#include "platform/bus/InboxSubject.h"

#include <charconv>
#include <cstdlib>

#include "platform/bus/BusNames.h"

namespace ORVA::ServiceBus::Controller {
namespace {

constexpr std::string_view kInboxRoot = ZeroConfig::kInboxRoot;
constexpr std::string_view kInboxStart = ZeroConfig::kInboxStart;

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

std::optional<std::uint64_t> RequestIdIn(std::string_view subject) noexcept {
  const std::size_t dot = subject.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const char* const first = subject.data() + dot + 1;
  const char* const last = subject.data() + subject.size();
  std::uint64_t id = 0;
  const auto [end, error] = std::from_chars(first, last, id);
  if (error != std::errc() || end != last || first == last) return std::nullopt;
  return id;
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
