#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ORVA::ServiceBus::Controller {

// The NATS URLs a client dials: those listed in the environment variable
// ORVA_BUS_URL when it names any, else DefaultEndpoint(port).
std::vector<std::string> BusEndpoints(int port);

// The endpoint dialed when ORVA_BUS_URL names none: nats://127.0.0.1:<port>.
std::string DefaultEndpoint(int port);

// The URLs of a comma-separated list, each without surrounding white space;
// empty entries are dropped.
std::vector<std::string> SplitEndpointList(std::string_view list);

// The parts of a NATS URL, "scheme://userinfo@host:port/rest", read the way
// nats.c reads it: the scheme ends at the first "://" (none: plain NATS), the
// user information is everything before the last '@' after it, so that a
// password may hold '@', '/' or ':', the port follows the host's last ':'
// (an IPv6 host is bracketed) and ends at '/'.
struct EndpointParts {
  std::string_view scheme;    // "nats", "tls", ... as written; empty when absent
  std::string_view userinfo;  // "user:password" or a token; empty when absent
  std::string_view host;      // without brackets
  std::string_view port;      // digits as written; empty when absent
  bool has_userinfo = false;  // true when the URL holds an '@'
};
EndpointParts ParseEndpoint(std::string_view url);

// How an endpoint is secured, from its scheme (compared without case).
enum class EndpointSecurity {
  Plain,    // nats:// or no scheme
  Tls,      // tls://: TLS required, the server's certificate and name checked
  Unknown,  // any other scheme, which no client dials
};
EndpointSecurity SecurityOf(std::string_view url);

// The security of a whole list: Plain or Tls when every endpoint agrees,
// otherwise Unknown (also for a list that mixes nats:// and tls://, since
// nats.c secures a connection, not a server of its list).
EndpointSecurity SecurityOf(const std::vector<std::string>& endpoints);

// `urls`, one URL or a comma-separated list, with the user information of
// every entry removed, fit for a message. An entry whose port is not a number
// (it may be a password cut at a comma) keeps its scheme only.
std::string RedactEndpoints(std::string_view urls);

}  // namespace ORVA::ServiceBus::Controller
