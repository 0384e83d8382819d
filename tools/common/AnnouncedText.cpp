/*
 * Checks the text of a node before it is announced and words the first fault found as a message,
 * an empty string meaning none. AnnouncedNodeFault runs the five text members through
 * AnnouncedTextFault, each with its own bound, then tests the Message for size and nesting.
 * FirstUnprintable supplies the position that a message about bad text reports.
 */
#include "AnnouncedText.h"

#include "protocol/MessageDepth.h"
#include "protocol/MessageShapes.h"
#include "protocol/Utf8.h"

namespace zeroconfig::tools {
namespace {

// The offset of the first control character or ill-formed sequence of
// `text`; its size when there is none.
std::size_t FirstUnprintable(std::string_view text) noexcept {
  // Returns where the offending sequence starts, not where decoding stopped: "ab" followed by a
  // line feed gives 2.
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    const char* const start = p;
    const long code_point = ORVA::ZeroConfig::DecodeUtf8(p, end);
    if (code_point < 0 || ORVA::ZeroConfig::IsControl(code_point)) {
      return static_cast<std::size_t>(start - text.data());
    }
  }
  return text.size();
}

std::string Quoted(std::string_view name) { return '"' + std::string(name) + '"'; }

}  // namespace

std::string AnnouncedTextFault(std::string_view name, std::string_view text,
                               std::size_t max_bytes) {
  // A text of exactly `max_bytes` passes. Testing the length first also keeps the scan below
  // within the bound.
  if (text.size() > max_bytes) {
    return Quoted(name) + " is longer than " + std::to_string(max_bytes) + " bytes";
  }
  // An offset equal to the size means nothing was found, which covers empty text too. The offset
  // counts from 0 and the message from 1, so offset 2 is reported as byte 3.
  if (const std::size_t offset = FirstUnprintable(text); offset < text.size()) {
    return Quoted(name) + " is not printable UTF-8 text (byte " + std::to_string(offset + 1) +
           " is a control character or starts an ill-formed sequence)";
  }
  return {};
}

std::string AnnouncedNodeFault(const ORVA::ZeroConfig::ServiceNode& node) {
  // The entries refer to the node's own strings without copying them. Their order decides which
  // fault is reported when several members have one.
  const struct {
    std::string_view name;
    const std::string& text;
    std::size_t max_bytes;
  } members[] = {
      {ORVA::ZeroConfig::kServiceTypeMember, node.ServiceType, kMaxNameBytes},
      {ORVA::ZeroConfig::kServiceNameMember, node.ServiceName, kMaxNameBytes},
      {ORVA::ZeroConfig::kDisplayTextMember, node.DisplayText, kMaxNameBytes},
      {ORVA::ZeroConfig::kHostNameMember, node.HostName, kMaxHostBytes},
      {ORVA::ZeroConfig::kIPAddressMember, node.IPAddress, kMaxAddressBytes},
  };
  for (const auto& member : members) {
    std::string fault = AnnouncedTextFault(member.name, member.text, member.max_bytes);
    if (!fault.empty()) return fault;
  }
  // The size is tested before the depth, so NestingDepth sees at most kMaxMessageBytes bytes.
  if (node.JSON.size() > kMaxMessageBytes) {
    return "\"Message\" is longer than " + std::to_string(kMaxMessageBytes) + " bytes";
  }
  if (ORVA::ZeroConfig::NestingDepth(node.JSON) > ORVA::ZeroConfig::kMaxMessageDepth) {
    return "\"Message\" nests deeper than " + std::to_string(ORVA::ZeroConfig::kMaxMessageDepth) +
           " levels";
  }
  return {};
}

}  // namespace zeroconfig::tools
