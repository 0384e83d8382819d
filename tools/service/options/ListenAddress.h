#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace zeroconfig::service {

// One address to listen on, as --metrics names it.
struct ListenAddress {
  enum class Kind { IPv4, IPv6, HostName };
  Kind kind = Kind::IPv4;
  std::string host;  // an IPv6 address without its brackets
  int port = 0;

  // "HOST:PORT" again, an IPv6 host in brackets.
  std::string ToString() const;
};

// Reads "HOST:PORT" with a port from 1 to 65535 and one host: an IPv4
// address in dotted decimal, an IPv6 address in brackets, or a host name
// (labels of letters, digits and '-' joined by '.', the last not all digits,
// so that a malformed IPv4 address is no name). Anything else, a list of
// addresses among it, gives the reason instead.
std::variant<ListenAddress, std::string> ReadListenAddress(std::string_view text);

}  // namespace zeroconfig::service
