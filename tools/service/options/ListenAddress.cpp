/*
 * Splits a listen address at its last colon, then tries the host as a bracketed IPv6 address, an
 * IPv4 address and a host name in that order. The first reading that fits sets the kind; a failure
 * returns its reason as the variant's string.
 */
#include "ListenAddress.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace zeroconfig::service {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsLabel(std::string_view label) {
  return !label.empty() && label.size() <= 63 && label.front() != '-' && label.back() != '-' &&
         std::all_of(label.begin(), label.end(), [](char c) {
           // isalnum is undefined for negative values, which a plain char may hold, hence the
           // cast.
           return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-';
         });
}

bool IsHostName(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  std::string_view last;
  for (std::string_view rest = name;;) {
    const std::size_t dot = rest.find('.');
    // Without a dot this takes all that is left. A trailing dot leaves an empty last label, which
    // IsLabel refuses.
    last = rest.substr(0, dot);
    if (!IsLabel(last)) return false;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return !std::all_of(last.begin(), last.end(), IsDigit);
}

bool IsAddress(int family, const std::string& text) {
  // Sixteen bytes hold an IPv6 address, the larger of the two families.
  unsigned char bytes[16];
  return inet_pton(family, text.c_str(), bytes) == 1;
}

}  // namespace

std::string ListenAddress::ToString() const {
  const std::string shown = kind == Kind::IPv6 ? "[" + host + "]" : host;
  return shown + ":" + std::to_string(port);
}

std::variant<ListenAddress, std::string> ReadListenAddress(std::string_view text) {
  // The last colon, since an IPv6 host has its own: "[::1]:9090" gives "[::1]" and "9090".
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return "the address must be HOST:PORT";
  const std::string_view port = text.substr(colon + 1);
  // The checks for digits and length come first, so that stoi can neither throw nor overflow: five
  // digits reach 99999 at most. Leading zeros pass, "00080" being port 80.
  if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), IsDigit) ||
      std::stoi(std::string(port)) < 1 || std::stoi(std::string(port)) > 65535) {
    return "the port must be a number from 1 to 65535";
  }
  ListenAddress address;
  address.port = std::stoi(std::string(port));
  const std::string_view host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    address.kind = ListenAddress::Kind::IPv6;
    address.host = std::string(host.substr(1, host.size() - 2));
    if (IsAddress(AF_INET6, address.host)) return address;
    return "the host in brackets must be an IPv6 address";
  }
  address.host = std::string(host);
  if (IsAddress(AF_INET, address.host)) return address;
  if (IsHostName(host)) {
    address.kind = ListenAddress::Kind::HostName;
    return address;
  }
  return "the host must be one IPv4 address, an IPv6 address in brackets or a host name";
}

}  // namespace zeroconfig::service
