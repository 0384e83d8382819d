/*
 * Checks the form of an owner token and turns a token into the hexadecimal SHA-256 text by which
 * owners are compared.
 */
#include "OwnerDigest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

namespace zeroconfig::service {
namespace {

constexpr std::size_t kTokenCharacters = 32;
constexpr char kHex[] = "0123456789abcdef";

}  // namespace

bool IsOwnerToken(std::string_view token) noexcept {
  return token.size() == kTokenCharacters && std::all_of(token.begin(), token.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string OwnerDigest(std::string_view token) {
  if (token.empty()) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest returns 1 on success and sets `length`, which is 32 for SHA-256.
  if (EVP_Digest(token.data(), token.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
  std::string text;
  text.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    // The high half of the byte goes first: 0xAF gives "a", then "f".
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0xF];
  }
  return text;
}

}  // namespace zeroconfig::service
