/*
 * Cuts a real answer into slices, turns each into a reply whose headers describe the slice, and
 * then forges by dropping, repeating or moving replies or by changing what their headers say. The
 * payload bytes are those of the answer in every kind. A kind outside the table is refused before
 * any slicing.
 */
#include "ForgedParts.h"

#include <algorithm>
#include <stdexcept>

#include "protocol/AnswerParts.h"
#include "protocol/BusProtocol.h"

namespace zeroconfig::testing {

namespace {

using ORVA::ZeroConfig::AnswerSlice;

constexpr const char* kKinds[] = {"parts",          "parts-lost",     "parts-no-end",
                                  "parts-repeated", "parts-reversed", "parts-inconsistent",
                                  "parts-overlong", "parts-oversized"};

Responder::Reply PartOf(const std::string& answer, const AnswerSlice& slice, std::size_t said_bytes,
                        const std::string& subject) {
  Responder::Reply reply{answer.substr(slice.offset, slice.size), {}, subject};
  for (const auto& [name, value] : ORVA::ZeroConfig::PartHeaders(slice, said_bytes)) {
    reply.headers.emplace_back(name, value);
  }
  return reply;
}

}  // namespace

bool IsPartsKind(const std::string& kind) {
  return std::find(std::begin(kKinds), std::end(kKinds), kind) != std::end(kKinds);
}

std::vector<Responder::Reply> ForgedParts(const std::string& kind, const std::string& answer,
                                          const std::string& subject) {
  if (!IsPartsKind(kind)) throw std::invalid_argument("unknown parts kind: " + kind);
  std::vector<AnswerSlice> slices = ORVA::ZeroConfig::SliceAnswer(
      answer.size(), kForgedPartBytes + ORVA::ZeroConfig::kPartHeaderRoom);
  // With two parts, dropping index 1 would lose the last part, making "parts-lost" the same as
  // "parts-no-end".
  if (slices.size() < 3) throw std::invalid_argument("an answer of fewer than three parts");
  // Every part gets the same figure, so the parts agree with each other and only the size they
  // claim is false.
  std::size_t said_bytes = answer.size();
  if (kind == "parts-overlong") said_bytes -= 1;
  if (kind == "parts-oversized") said_bytes = ORVA::ZeroConfig::kMaxAnswerBytes + 1;
  std::vector<Responder::Reply> parts;
  for (const AnswerSlice& slice : slices) {
    parts.push_back(PartOf(answer, slice, said_bytes, subject));
    if (kind == "parts-repeated") parts.push_back(parts.back());
  }
  if (kind == "parts-lost") parts.erase(parts.begin() + 1);
  if (kind == "parts-no-end") parts.pop_back();
  // Only the ends trade places: 0, 1, 2, 3 becomes 3, 1, 2, 0.
  if (kind == "parts-reversed") std::swap(parts.front(), parts.back());
  if (kind == "parts-inconsistent") {
    // Changes a copy, so offset and size still select the same bytes; of three parts, the second
    // claims a total of 4.
    AnswerSlice told = slices[1];
    ++told.total;
    parts[1] = PartOf(answer, told, said_bytes, subject);
  }
  return parts;
}

std::vector<Responder::Reply> Interleaved(const std::vector<Responder::Reply>& first,
                                          const std::vector<Responder::Reply>& second) {
  std::vector<Responder::Reply> turns;
  // The longer list's tail follows unmixed: three and two parts give a0, b0, a1, b1, a2.
  for (std::size_t i = 0; i < std::max(first.size(), second.size()); ++i) {
    if (i < first.size()) turns.push_back(first[i]);
    if (i < second.size()) turns.push_back(second[i]);
  }
  return turns;
}

}  // namespace zeroconfig::testing
