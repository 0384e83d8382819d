#pragma once

#include <string>
#include <string_view>

namespace zeroconfig::service {

// The bytes of an HTTP/1.1 answer after which the connection closes: its
// status line, Content-Type, Content-Length, Cache-Control: no-store and
// Connection: close, then `body` unless `head_only` (the answer to a HEAD).
// A 405 names the methods this server takes, GET and HEAD.
std::string ResponseText(int status, std::string_view content_type, std::string_view body,
                         bool head_only = false);

}  // namespace zeroconfig::service
