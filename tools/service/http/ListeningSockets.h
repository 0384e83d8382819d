#pragma once

#include <string>
#include <variant>
#include <vector>

#include "FileDescriptor.h"
#include "ListenAddress.h"

namespace zeroconfig::service {

// Non-blocking TCP sockets listening on `address`: on the address itself,
// or on each address a host name resolves to (both 127.0.0.1 and ::1 for a
// name that has both), each IPv6 one then for IPv6 alone. Or why not, the
// address named: "cannot bind 127.0.0.1:9464: Address already in use".
std::variant<std::vector<tools::FileDescriptor>, std::string> ListenOn(
    const ListenAddress& address);

}  // namespace zeroconfig::service
