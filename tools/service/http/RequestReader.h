#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zeroconfig::service {

// Gathers the head of one HTTP/1.x request (its request line and header
// fields) as the bytes of a connection arrive, and reads its method and
// path once it has ended. A head ends at its first empty line (CRLF or a
// bare LF); what follows it, a body, is no concern of this reader.
class RequestReader {
 public:
  // The most bytes a head may take, its final empty line included.
  static constexpr std::size_t kMaxHeadBytes = 16384;

  enum class State {
    Incomplete,  // the head goes on: give it more bytes
    Complete,    // method() and path() hold the request's
    Malformed,   // not an HTTP/1.x request head
    TooLarge,    // the head passes kMaxHeadBytes
  };

  // Takes the bytes that came next; once the state is no longer
  // Incomplete, further bytes change nothing.
  State Take(std::string_view bytes);

  State state() const { return state_; }
  const std::string& method() const { return method_; }
  // The target's path, without a query; an absolute target ("http://host/x")
  // gives its path ("/x").
  const std::string& path() const { return path_; }

 private:
  State Read();

  std::string head_;
  State state_ = State::Incomplete;
  std::string method_;
  std::string path_;
};

}  // namespace zeroconfig::service
