/*
 * Builds up a request head across calls to Take, which looks for the empty line that ends it and
 * then hands the gathered bytes to Read. Read checks the request line and each header field before
 * it stores the method and path, so a malformed head leaves both empty. The first state other than
 * Incomplete is final.
 */
#include "RequestReader.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace zeroconfig::service {
namespace {

// A character of a token: a method or a header field's name.
bool IsTokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

// The path of a request's target, origin form ("/x?q") or absolute form
// ("http://host/x?q").
std::string_view TargetPath(std::string_view target) {
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (!StartsWithNoCase(target, scheme)) continue;
    const std::size_t path = target.find('/', scheme.size());
    target = path == std::string_view::npos ? "/" : target.substr(path);
    break;
  }
  return target.substr(0, target.find('?'));
}

}  // namespace

RequestReader::State RequestReader::Take(std::string_view bytes) {
  if (state_ != State::Incomplete) return state_;
  const std::size_t scanned = head_.size();
  // The append stops at the cap, so head_ never outgrows it and the subtraction cannot wrap.
  head_.append(bytes.substr(0, kMaxHeadBytes - head_.size()));
  // Scanning resumes at the first new byte, but the look back covers bytes kept from earlier
  // calls, so an empty line split between two reads is still found.
  for (std::size_t i = scanned; i < head_.size(); ++i) {
    if (head_[i] != '\n') continue;
    // A line feed right after the one before, or after it and a CR.
    const bool ends_empty_line = (i >= 1 && head_[i - 1] == '\n') ||
                                 (i >= 2 && head_[i - 1] == '\r' && head_[i - 2] == '\n');
    if (ends_empty_line) {
      head_.resize(i + 1);
      state_ = Read();
      return state_;
    }
  }
  // Tested after the scan, so a head whose empty line ends exactly at byte 16384 is still
  // complete.
  if (head_.size() == kMaxHeadBytes) state_ = State::TooLarge;
  return state_;
}

RequestReader::State RequestReader::Read() {
  std::string_view rest = head_;
  // Needs a line feed in what is left: without one, end + 1 would wrap to 0 and nothing would be
  // consumed. Take calls Read once an empty line is there, and the loop below stops at it.
  const auto next_line = [&rest] {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  };
  // METHOD SP TARGET SP HTTP/1.x
  const std::string_view request_line = next_line();
  // Exactly two spaces are accepted: "GET /x HTTP/1.1" splits at 3 and 6.
  const std::size_t first = request_line.find(' ');
  const std::size_t second = request_line.find(' ', first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos ||
      request_line.find(' ', second + 1) != std::string_view::npos) {
    return State::Malformed;
  }
  const std::string_view method = request_line.substr(0, first);
  const std::string_view target = request_line.substr(first + 1, second - first - 1);
  const std::string_view version = request_line.substr(second + 1);
  if (!IsToken(method) || target.empty() || version.size() != 8 ||
      version.substr(0, 7) != "HTTP/1." ||
      std::isdigit(static_cast<unsigned char>(version[7])) == 0) {
    return State::Malformed;
  }
  // NAME ":" VALUE, up to the empty line.
  for (std::string_view line = next_line(); !line.empty(); line = next_line()) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) {
      return State::Malformed;
    }
  }
  method_ = std::string(method);
  path_ = std::string(TargetPath(target));
  return State::Complete;
}

}  // namespace zeroconfig::service
