/*
 * Works out which NATS URLs to dial, takes such URLs apart, and makes them fit to show in a
 * message. The dialing list comes from the environment, which is read anew on each call, or else
 * from one default built with the caller's port. ParseEndpoint is the common base: both the
 * security check and the redaction judge a URL by the parts it finds. Those parts are views into
 * the caller's text, so they are valid only as long as that text is.
 */
#include "platform/bus/BusEndpoint.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/bus/BusNames.h"

namespace ORVA::ServiceBus::Controller {

namespace {

constexpr std::string_view kWhiteSpace = " \t\r\n";
constexpr std::string_view kSchemeEnd = "://";

// The size test must come first: std::equal takes no end for `b` and would read past a shorter
// one.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// True for empty text as well, so a URL without a port passes the check in RedactEndpoint.
bool IsDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

std::string RedactEndpoint(std::string_view url) {
  const std::size_t scheme_end = url.find(kSchemeEnd);
  const std::size_t authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const EndpointParts parts = ParseEndpoint(url);
  // What does not read as host and port may be a password cut at a comma.
  if (!IsDigits(parts.port)) return std::string(url.substr(0, authority)) + "...";
  if (!parts.has_userinfo) return std::string(url);
  return std::string(url.substr(0, authority)) + std::string(url.substr(url.rfind('@') + 1));
}

}  // namespace

std::vector<std::string> BusEndpoints(int port) {
  if (const char* list = std::getenv(kEndpointVariable); list != nullptr) {
    std::vector<std::string> endpoints = SplitEndpointList(list);
    // A list of nothing but commas and white space yields no entries and falls through to the
    // default.
    if (!endpoints.empty()) return endpoints;
  }
  return {DefaultEndpoint(port)};
}

std::string DefaultEndpoint(int port) {
  return std::string("nats://") + kDefaultHost + ":" + std::to_string(port);
}

std::vector<std::string> SplitEndpointList(std::string_view list) {
  std::vector<std::string> endpoints;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view entry = list.substr(0, comma);
    // The npos test ends the loop: npos + 1 wraps to 0, which would take the same list again
    // forever.
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);

    const std::size_t first = entry.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) continue;
    entry = entry.substr(first, entry.find_last_not_of(kWhiteSpace) - first + 1);
    endpoints.emplace_back(entry);
  }
  return endpoints;
}

EndpointParts ParseEndpoint(std::string_view url) {
  EndpointParts parts;
  std::string_view rest = url;
  if (const std::size_t end = rest.find(kSchemeEnd); end != std::string_view::npos) {
    parts.scheme = rest.substr(0, end);
    rest.remove_prefix(end + kSchemeEnd.size());
  }
  // Must precede the cut at '/': "u:a/b@h:4222/x" gives the user information "u:a/b", then
  // "h:4222".
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
    parts.has_userinfo = true;
    parts.userinfo = rest.substr(0, at);
    rest.remove_prefix(at + 1);
  }
  rest = rest.substr(0, rest.find('/'));
  std::size_t port_colon = std::string_view::npos;
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    // For "[::1]:4222", `close` is 4, the host "::1" and the port colon at 5. Without a closing
    // bracket the host is all that follows the opening one, and the port stays empty.
    parts.host = rest.substr(1, close == std::string_view::npos ? close : close - 1);
    if (close != std::string_view::npos && close + 1 < rest.size() && rest[close + 1] == ':') {
      port_colon = close + 1;
    }
  } else {
    port_colon = rest.rfind(':');
    parts.host = rest.substr(0, port_colon);
  }
  if (port_colon != std::string_view::npos) parts.port = rest.substr(port_colon + 1);
  return parts;
}

EndpointSecurity SecurityOf(std::string_view url) {
  const std::string_view scheme = ParseEndpoint(url).scheme;
  if (scheme.empty() || EqualsNoCase(scheme, "nats")) return EndpointSecurity::Plain;
  if (EqualsNoCase(scheme, "tls")) return EndpointSecurity::Tls;
  return EndpointSecurity::Unknown;
}

EndpointSecurity SecurityOf(const std::vector<std::string>& endpoints) {
  // Keeps front() off an empty list.
  if (endpoints.empty()) return EndpointSecurity::Unknown;
  const EndpointSecurity first = SecurityOf(endpoints.front());
  const bool agree =
      std::all_of(endpoints.begin(), endpoints.end(),
                  [first](const std::string& url) { return SecurityOf(url) == first; });
  return agree ? first : EndpointSecurity::Unknown;
}

// Unlike SplitEndpointList, keeps empty entries and their commas: "a,,b" comes back unchanged.
std::string RedactEndpoints(std::string_view urls) {
  std::string redacted;
  while (true) {
    const std::size_t comma = urls.find(',');
    redacted += RedactEndpoint(urls.substr(0, comma));
    if (comma == std::string_view::npos) return redacted;
    redacted += ',';
    urls.remove_prefix(comma + 1);
  }
}

}  // namespace ORVA::ServiceBus::Controller
