/*
 * Parses request ids out of reply subjects and reads the inbox prefix from the environment anew at
 * each call.
 */
#include "platform/bus/InboxSubject.h"

#include <charconv>
#include <cstdlib>

#include "platform/bus/BusNames.h"

namespace ORVA::ServiceBus::Controller {

std::optional<std::uint64_t> RequestIdIn(std::string_view subject) noexcept {
  const std::size_t dot = subject.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const char* const first = subject.data() + dot + 1;
  const char* const last = subject.data() + subject.size();
  std::uint64_t id = 0;
  const auto [end, error] = std::from_chars(first, last, id);
  // from_chars accepts neither sign nor white space for an unsigned id and reports overflow, while
  // `end != last` refuses trailing bytes: "a.12" gives 12, "a.12x" and "a." give nothing.
  if (error != std::errc() || end != last || first == last) return std::nullopt;
  return id;
}

std::string InboxPrefix() {
  const char* const prefix = std::getenv(kInboxPrefixVariable);
  return prefix != nullptr && *prefix != '\0' ? prefix : std::string(ZeroConfig::kInboxRoot);
}

std::string InboxPrefixRefusal() {
  const std::string prefix = InboxPrefix();
  if (IsAnsweredInboxPrefix(prefix)) return "";
  return std::string(kInboxPrefixVariable) + " \"" + prefix + "\"";
}

}  // namespace ORVA::ServiceBus::Controller
