#pragma once

// Answers in parts, whole and forged, for the fault peer: the ways a
// sequence of parts can go wrong on a bus where anyone may answer.

#include <cstddef>
#include <string>
#include <vector>

#include "support/Responder.h"

namespace zeroconfig::testing {

// The bytes of each part the forged answers are cut into.
constexpr std::size_t kForgedPartBytes = 64 * 1024;

// True for a kind ForgedParts makes.
bool IsPartsKind(const std::string& kind);

// `answer` in parts of kForgedPartBytes to `subject` (the request's reply
// subject when empty), forged as `kind` says: "parts" (whole), "parts-lost"
// (a middle part never sent), "parts-no-end" (the last never sent),
// "parts-repeated" (each part twice), "parts-reversed" (the last first),
// "parts-inconsistent" (the second part tells one part more than the
// others), "parts-overlong" (the parts say the answer is a byte shorter
// than they are) and "parts-oversized" (they say it is larger than an
// answer in parts may be). Throws std::invalid_argument for another kind.
std::vector<Responder::Reply> ForgedParts(const std::string& kind, const std::string& answer,
                                          const std::string& subject = {});

// The parts of two answers to different subjects, taking turns.
std::vector<Responder::Reply> Interleaved(const std::vector<Responder::Reply>& first,
                                          const std::vector<Responder::Reply>& second);

}  // namespace zeroconfig::testing
