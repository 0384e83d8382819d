#pragma once

#include <string_view>
#include <system_error>

namespace zeroconfig::service {

// Tells the service manager how the service stands ("READY=1",
// "STOPPING=1"), as sd_notify(3) does: one datagram to the unix socket
// $NOTIFY_SOCKET names, a path or, with a leading '@', an abstract name.
// Without the variable (not run by systemd, or not as Type=notify) it does
// nothing and succeeds. Returns what failed: an address of another form, or
// the socket's error. Callable from any thread.
std::error_code NotifyServiceManager(std::string_view state);

}  // namespace zeroconfig::service
