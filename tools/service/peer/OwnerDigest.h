#pragma once

#include <string>
#include <string_view>

namespace zeroconfig::service {

// Whether `token` has the form of an owner token: 32 lowercase hexadecimal
// characters (128 random bits).
bool IsOwnerToken(std::string_view token) noexcept;

// What the registry keeps of an owner token instead of the token itself: its
// SHA-256 digest in 64 lowercase hexadecimal characters. Whoever reads the
// bucket learns from it no token to renew or withdraw another's node with.
// Empty for an empty token (an announcer that names no owner).
std::string OwnerDigest(std::string_view token);

}  // namespace zeroconfig::service
