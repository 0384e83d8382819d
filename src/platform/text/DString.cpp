/*
 * Keeps text inside the object or on the heap, and `heap_` alone tells which: while it is null,
 * `inline_` holds the bytes. Growth goes through Reserve, which may move the content, so the
 * buffer pointer is fetched again after it. The number conversions work on ASCII bytes and ignore
 * the locale.
 */
#include "platform/text/DString.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace ORVA {

DString::DString(const char* str) {
  if (str != nullptr) Assign(str, std::strlen(str));
}

DString& DString::operator=(const DString& other) {
  if (this != &other) {
    length_ = 0;
    Append(other.data(), other.length_);
  }
  return *this;
}

DString& DString::operator=(DString&& other) noexcept {
  if (this != &other) {
    heap_ = std::move(other.heap_);
    heap_capacity_ = other.heap_capacity_;
    length_ = other.length_;
    // `heap_` has just been taken over, so null means the other text was inline and its bytes must
    // be copied.
    if (!heap_) std::memcpy(inline_, other.inline_, length_ + 1);
    other.heap_capacity_ = 0;
    other.length_ = 0;
    other.inline_[0] = '\0';
  }
  return *this;
}

void DString::ThrowTooLong(std::size_t n) {
  throw std::length_error("DString: " + std::to_string(n) + " bytes exceed the limit of " +
                          std::to_string(kMaxLength));
}

std::unique_ptr<char[]> DString::Reserve(std::size_t n) {
  if (n <= capacity()) return nullptr;
  if (n > kMaxLength) ThrowTooLong(n);
  // Doubling keeps repeated appends cheap, and a larger request wins: from 23 bytes, asking for 24
  // gives 46, asking for 100 gives 100.
  const std::size_t grown = std::max(n, std::min(capacity() * 2, kMaxLength));
  auto bigger = std::make_unique_for_overwrite<char[]>(grown + 1);
  std::memcpy(bigger.get(), data(), length_ + 1);
  // Members change only after the allocation has succeeded, so one that throws leaves the string
  // as it was.
  heap_capacity_ = grown;
  return std::exchange(heap_, std::move(bigger));
}

char* DString::GetBuffer(int n) {
  return n > 0 ? GetBuffer(static_cast<std::size_t>(n)) : mutable_data();
}

char* DString::GetBuffer(std::size_t n) {
  // The replaced area is freed at once, so pointers obtained before this call are invalid if the
  // string grew.
  Reserve(n);
  return mutable_data();
}

void DString::ReleaseBuffer(int n) {
  if (n >= 0) return ReleaseBuffer(static_cast<std::size_t>(n));
  char* const buffer = mutable_data();
  length_ = std::strlen(buffer);  // the area always ends with a NUL
}

void DString::ReleaseBuffer(std::size_t n) {
  char* const buffer = mutable_data();
  // The clamp keeps the NUL inside the area: 30 on an inline string becomes 23. Bytes up to the
  // new length count as content, so the caller must have written them.
  length_ = std::min(n, capacity());
  buffer[length_] = '\0';
}

DString& DString::Append(char c) { return Append(&c, 1); }

DString& DString::Append(const char* str) {
  return str == nullptr ? *this : Append(str, std::strlen(str));
}

namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool EqualsIgnoringCase(std::string_view text, std::string_view lower) {
  // Passing both ends makes texts of different length unequal. Only `text` is folded, so `lower`
  // must already be lower case.
  return std::equal(text.begin(), text.end(), lower.begin(), lower.end(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

// Reads an optional sign and digits from the start of `text`, saturating to
// int. Returns the value and how many bytes were taken (0 without digits).
std::pair<int, std::size_t> ParseInt(std::string_view text) {
  std::size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  const std::size_t first_digit = pos;
  long long magnitude = 0;
  // The negative range reaches one further: 2147483648 against 2147483647.
  const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
  for (; pos < text.size() && IsDigit(text[pos]); ++pos) {
    // Clamping at each digit keeps the product far inside long long, however many digits follow;
    // "99999999999" stops at 2147483647.
    magnitude = std::min(limit, magnitude * 10 + (text[pos] - '0'));
  }
  if (pos == first_digit) return {0, 0};
  return {static_cast<int>(negative ? -magnitude : magnitude), pos};
}

}  // namespace

int DString::Int() const noexcept {
  std::string_view text(data(), length_);
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  return ParseInt(text).first;
}

template <>
bool DString::To<bool>() const noexcept {
  const std::string_view text = Trimmed(std::string_view(data(), length_));
  if (EqualsIgnoringCase(text, "true") || EqualsIgnoringCase(text, "yes") ||
      EqualsIgnoringCase(text, "on")) {
    return true;
  }
  const auto [value, taken] = ParseInt(text);
  // The whole text must be the number: "-1" is true, while "0", "1x" and an empty text are false.
  return taken != 0 && taken == text.size() && value != 0;
}

DString DString::From(unsigned long value) {
  // Room enough for a 64-bit value, which has at most 20 digits.
  char digits[24];
  char* end = digits + sizeof digits;
  char* pos = end;
  // Remainders give the lowest digit first, so 42 is written backwards, '2' then '4'. Testing
  // after the step lets 0 yield "0".
  do {
    *--pos = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return DString(pos, static_cast<std::size_t>(end - pos));
}

}  // namespace ORVA
