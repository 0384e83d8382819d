#pragma once

// An answer in parts (kAnswerInPartsHeader in protocol/BusProtocol.h): how
// the answerer cuts an answer's text into parts and names them in headers,
// and how the asker reads a part's headers back.

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "protocol/BusProtocol.h"

namespace ORVA::ZeroConfig {

// One part of an answer: its number (from 1), how many parts the answer
// has, and the byte slice of the answer's text it carries.
struct AnswerSlice {
  std::size_t number = 0;
  std::size_t total = 0;
  std::size_t offset = 0;
  std::size_t size = 0;
};

// The parts of an answer of `answer_bytes` bytes, each of which fits in a
// message of `max_payload` bytes with its headers. Empty when the bus's
// messages hold no more than the headers, or the answer is empty.
inline std::vector<AnswerSlice> SliceAnswer(std::size_t answer_bytes, std::int64_t max_payload) {
  std::vector<AnswerSlice> slices;
  if (answer_bytes == 0 || max_payload <= static_cast<std::int64_t>(kPartHeaderRoom)) {
    return slices;
  }
  const std::size_t room = static_cast<std::size_t>(max_payload) - kPartHeaderRoom;
  const std::size_t total = (answer_bytes + room - 1) / room;
  slices.reserve(total);
  for (std::size_t number = 1, offset = 0; number <= total; ++number, offset += room) {
    slices.push_back({number, total, offset, std::min(room, answer_bytes - offset)});
  }
  return slices;
}

// The headers of `slice` of an answer of `answer_bytes` bytes, as names and
// values.
inline std::vector<std::pair<const char*, std::string>> PartHeaders(const AnswerSlice& slice,
                                                                    std::size_t answer_bytes) {
  std::vector<std::pair<const char*, std::string>> headers = {
      {kPartHeader, std::to_string(slice.number)},
      {kPartsHeader, std::to_string(slice.total)},
      {kAnswerBytesHeader, std::to_string(answer_bytes)}};
  if (slice.number == slice.total) headers.emplace_back(kPartEndHeader, "true");
  return headers;
}

// A part as its headers tell it. A number of 0 marks headers that do not
// make a part (missing or malformed numbers).
struct AnswerPart {
  std::uint64_t number = 0;
  std::uint64_t total = 0;
  std::uint64_t answer_bytes = 0;
  bool end = false;
};

// The part a message is, read through `header`, which gives a header's
// value by name (null when absent). None for a message without kPartHeader:
// a whole answer.
template <typename HeaderLookup>
std::optional<AnswerPart> ReadAnswerPart(HeaderLookup header) {
  const char* const number = header(kPartHeader);
  if (number == nullptr) return std::nullopt;
  const auto count = [](const char* text) -> std::optional<std::uint64_t> {
    if (text == nullptr) return std::nullopt;
    const std::string_view digits(text);
    std::uint64_t value = 0;
    const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || stop != digits.data() + digits.size()) {
      return std::nullopt;
    }
    return value;
  };
  const std::optional<std::uint64_t> part = count(number);
  const std::optional<std::uint64_t> total = count(header(kPartsHeader));
  const std::optional<std::uint64_t> bytes = count(header(kAnswerBytesHeader));
  if (!part || !total || !bytes) return AnswerPart{};
  const char* const end = header(kPartEndHeader);
  return AnswerPart{*part, *total, *bytes, end != nullptr && std::string_view(end) == "true"};
}

}  // namespace ORVA::ZeroConfig
