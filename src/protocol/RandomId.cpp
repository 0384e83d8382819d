/*
 * Fills a buffer with kernel random bytes, however many calls that takes, then spells it out in
 * hexadecimal.
 */
#include "protocol/RandomId.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <system_error>

namespace ORVA::ZeroConfig {

std::string NewRandomId() {
  std::array<unsigned char, 16> bits{};
  std::size_t filled = 0;
  while (filled < bits.size()) {
    // A call may give fewer bytes than asked, so the next continues at `filled`.
    const ssize_t got = getrandom(bits.data() + filled, bits.size() - filled, 0);
    if (got < 0) {
      // A signal came before any byte did; ask again.
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "no random bytes for an id");
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(2 * bits.size());
  for (const unsigned char byte : bits) {
    // High half first: 0xA7 becomes "a7".
    token += kHex[byte >> 4];
    token += kHex[byte & 0xF];
  }
  return token;
}

}  // namespace ORVA::ZeroConfig
