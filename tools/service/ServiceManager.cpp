/*
 * Builds the socket address from the environment at each call and sends the state through a socket
 * closed on return, so nothing is kept between calls.
 */
#include "ServiceManager.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "FileDescriptor.h"

namespace zeroconfig::service {

std::error_code NotifyServiceManager(std::string_view state) {
  const char* const variable = std::getenv("NOTIFY_SOCKET");
  if (variable == nullptr || *variable == '\0') return {};
  const std::string_view address(variable);
  sockaddr_un peer{};
  peer.sun_family = AF_UNIX;
  // The >= leaves room for a path's terminating NUL: with Linux's 108-byte sun_path, the longest
  // address taken is 107 bytes.
  if ((address[0] != '/' && address[0] != '@') || address.size() >= sizeof peer.sun_path) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  std::memcpy(peer.sun_path, address.data(), address.size());
  // An abstract name begins with a NUL byte and has no terminating one.
  if (address[0] == '@') peer.sun_path[0] = '\0';
  // An abstract name is compared over its whole length, so a counted NUL would name another
  // socket: "/run/n" counts 7 bytes, "@abc" counts 4.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() +
                                             (address[0] == '/' ? 1 : 0));

  const tools::FileDescriptor socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return {errno, std::generic_category()};
  if (::sendto(socket.get(), state.data(), state.size(), MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&peer), length) < 0) {
    return {errno, std::generic_category()};
  }
  return {};
}

}  // namespace zeroconfig::service
