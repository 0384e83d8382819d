/*
 * Turns the JSON of announcements, withdrawals and stored registry values into checked structs,
 * and writes the stored form and the replies. Each public reader keeps a simdjson parser on its
 * stack, gets the top object from ReadObject and pulls members out through the typed helpers,
 * which copy what they return because the parsed views die with the parser. The first fault found
 * is thrown as RequestError, whose text can serve as the reason in a reply. WriteAnnouncement and
 * ReadStoredAnnouncement are two ends of one format and must change together.
 */
#include "AnnouncementRequest.h"

#include <simdjson.h>

#include "AnnouncedText.h"
#include "JsonText.h"
#include "Log.h"
#include "NodeJson.h"
#include "OwnerDigest.h"
#include "Request.h"
#include "protocol/MessageDepth.h"
#include "protocol/MessageShapes.h"

namespace zeroconfig::service {
namespace {

using ORVA::ZeroConfig::kAcceptedMember;
using ORVA::ZeroConfig::kDisplayTextMember;
using ORVA::ZeroConfig::kFoundMember;
using ORVA::ZeroConfig::kHostNameMember;
using ORVA::ZeroConfig::kIPAddressMember;
using ORVA::ZeroConfig::kMaxMessageDepth;
using ORVA::ZeroConfig::kMessageMember;
using ORVA::ZeroConfig::kOwnerMember;
using ORVA::ZeroConfig::kReasonMember;
using ORVA::ZeroConfig::kRetryMember;
using ORVA::ZeroConfig::kServiceNameMember;
using ORVA::ZeroConfig::kServiceTypeMember;
using ORVA::ZeroConfig::kTCPPortMember;
using ORVA::ZeroConfig::kTtlMember;
using ORVA::ZeroConfig::NestingDepth;

// `text` in quotation marks.
std::string Quoted(std::string_view text) {
  // Adds no escaping: a quotation mark inside `text` stays as it is. The result is meant for
  // messages and log lines, not for JSON.
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  quoted += text;
  quoted += '"';
  return quoted;
}

// The object of a request, parsed by `parser`, which keeps it alive.
simdjson::dom::object ReadObject(simdjson::dom::parser& parser, std::string_view payload) {
  // Checked before parsing, so an oversized payload costs no parsing work; exactly
  // kMaxPayloadBytes bytes still pass.
  if (payload.size() > kMaxPayloadBytes) {
    throw RequestError("larger than " + std::to_string(kMaxPayloadBytes) + " bytes");
  }
  simdjson::dom::element document;
  // simdjson's get() returns an error code that is zero on success, so here and below a true
  // condition means failure. With its default arguments parse() copies the input into a padded
  // buffer, so `payload` needs no padding of its own.
  if (const auto error = parser.parse(payload.data(), payload.size()).get(document)) {
    throw RequestError(std::string("not valid JSON: ") + simdjson::error_message(error));
  }
  simdjson::dom::object object;
  // Valid JSON of another kind, such as an array or a number, ends here.
  if (document.get_object().get(object)) throw RequestError("not a JSON object");
  return object;
}

// The text member `name`: a string of printable UTF-8 of at most
// `max_bytes` bytes, non-empty when `required`. An absent member that is not
// required reads as empty.
std::string ReadText(const simdjson::dom::object& object, std::string_view name,
                     std::size_t max_bytes, bool required) {
  // The checks run from absent to wrong type to empty to content, so the reason names the most
  // basic fault.
  const std::string label = Quoted(name);
  simdjson::dom::element member;
  // Only a missing member counts as absent. One that is present with the value null gets past this
  // line and is refused below as not a string.
  if (object[name].get(member)) {
    if (required) throw RequestError("no member " + label);
    return {};
  }
  std::string_view text;
  if (member.get_string().get(text)) throw RequestError(label + " is not a string");
  if (required && text.empty()) throw RequestError(label + " is empty");
  // An empty result means no fault; otherwise the text returned is itself the reason. Optional
  // texts go through this check too.
  if (std::string fault = tools::AnnouncedTextFault(name, text, max_bytes); !fault.empty()) {
    throw RequestError(std::move(fault));
  }
  // Copied because `text` points into the parser's memory.
  return std::string(text);
}

// The integer member `name`, from `low` to `high`.
std::int64_t ReadInteger(const simdjson::dom::object& object, std::string_view name,
                         std::int64_t low, std::int64_t high) {
  const std::string label = Quoted(name);
  simdjson::dom::element member;
  if (object[name].get(member)) throw RequestError("no member " + label);
  std::int64_t value = 0;
  // Both bounds are allowed. For a range of 0 to 65535, 65535 passes, while 65536, -1, 80.5 and
  // the string "80" all get the same message.
  if (!member.is_int64() || member.get_int64().get(value) || value < low || value > high) {
    throw RequestError(label + " must be an integer from " + std::to_string(low) + " to " +
                       std::to_string(high));
  }
  return value;
}

// The Message member: JSON text in a string (empty or absent for null),
// returned as compact JSON.
std::string ReadMessage(const simdjson::dom::object& object) {
  // The message is JSON carried inside a JSON string, so it is parsed twice: the outer parse has
  // undone the string's escapes, and the one here checks what they held.
  simdjson::dom::element member;
  if (object[kMessageMember].get(member)) return "null";
  std::string_view text;
  if (member.get_string().get(text)) throw RequestError("\"Message\" is not a string");
  // Measures the text as sent, before it is made compact, so blanks between its tokens count
  // towards the limit.
  if (text.size() > tools::kMaxMessageBytes) {
    throw RequestError("\"Message\" is longer than " + std::to_string(tools::kMaxMessageBytes) +
                       " bytes");
  }
  // These four characters are JSON's whitespace; a text of nothing else would fail to parse, so it
  // is read as null instead.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return "null";
  // A parser of its own is needed: parsing again with the one behind `object` would invalidate the
  // document the caller is still reading.
  simdjson::dom::parser parser;
  simdjson::dom::element message;
  if (const auto error = parser.parse(text.data(), text.size()).get(message)) {
    throw RequestError(std::string("\"Message\" is not valid JSON: ") +
                       simdjson::error_message(error));
  }
  // Drops the blanks between tokens, so { "a" : 1 } is kept as {"a":1}. The depth is measured on
  // this form, and exactly kMaxMessageDepth levels are allowed.
  std::string compact = simdjson::minify(message);
  if (NestingDepth(compact) > kMaxMessageDepth) {
    throw RequestError("\"Message\" nests deeper than " + std::to_string(kMaxMessageDepth) +
                       " levels");
  }
  return compact;
}

// The digest of the owner token in the member "Owner"; empty when absent.
std::string ReadOwner(const simdjson::dom::object& object) {
  simdjson::dom::element member;
  if (object[kOwnerMember].get(member)) return {};
  std::string_view token;
  // A member of the wrong type and a string of the wrong form give the same message, which does
  // not repeat the token.
  if (member.get_string().get(token) || !IsOwnerToken(token)) {
    throw RequestError("\"Owner\" must be 32 lowercase hexadecimal characters");
  }
  return OwnerDigest(token);
}

// The node and TTL of an announcement or of a stored one.
Announced ReadAnnounced(const simdjson::dom::object& object) {
  // Reads the part that requests and stored values have in common. The owner is left to the
  // callers, because a request carries a token and a stored value a digest.
  Announced announced;
  Node& node = announced.node;
  node.ServiceType = ReadText(object, kServiceTypeMember, tools::kMaxNameBytes, true);
  node.ServiceName = ReadText(object, kServiceNameMember, tools::kMaxNameBytes, true);
  node.DisplayText = ReadText(object, kDisplayTextMember, tools::kMaxNameBytes, false);
  node.HostName = ReadText(object, kHostNameMember, tools::kMaxHostBytes, false);
  node.IPAddress = ReadText(object, kIPAddressMember, tools::kMaxAddressBytes, false);
  // The cast loses nothing, as ReadInteger has already held the value to 0 to 65535.
  node.TCPPort = static_cast<std::int32_t>(ReadInteger(object, kTCPPortMember, 0, 65535));
  node.JSON = ReadMessage(object);
  announced.ttl_seconds = ReadInteger(object, kTtlMember, kMinTtlSeconds, kMaxTtlSeconds);
  return announced;
}

}  // namespace

Announced ReadAnnouncement(std::string_view payload) {
  // Declared before the object and kept to the end of the function, since `object` refers to the
  // parser's memory.
  simdjson::dom::parser parser;
  const simdjson::dom::object object = ReadObject(parser, payload);
  Announced announced = ReadAnnounced(object);
  announced.owner_digest = ReadOwner(object);
  return announced;
}

Announced ReadStoredAnnouncement(std::string_view value) {
  simdjson::dom::parser parser;
  const simdjson::dom::object object = ReadObject(parser, value);
  Announced announced = ReadAnnounced(object);
  std::string_view digest;
  // Here get() returning zero means that a digest was found. It is copied as it stands and not
  // hashed again; without one the owner stays empty.
  if (!object["OwnerDigest"].get_string().get(digest)) announced.owner_digest = digest;
  return announced;
}

NodeName ReadWithdrawal(std::string_view payload) {
  simdjson::dom::parser parser;
  const simdjson::dom::object object = ReadObject(parser, payload);
  // Braces evaluate their elements from left to right, so a fault in the type is reported before
  // one in the name or the owner.
  return {ReadText(object, kServiceTypeMember, tools::kMaxNameBytes, true),
          ReadText(object, kServiceNameMember, tools::kMaxNameBytes, true), ReadOwner(object)};
}

std::string WriteAnnouncement(const Announced& announced) {
  std::string text;
  tools::AppendNodeJson(text, announced.node, tools::MessageForm::Text);
  // Takes off the closing brace that AppendNodeJson wrote, so that further members can follow;
  // {"a":1} becomes {"a":1 and is closed again at the end. This relies on the node's text ending
  // in that brace.
  text.pop_back();
  text += std::string(",\"") + kTtlMember + "\":" + std::to_string(announced.ttl_seconds);
  // Left out rather than written empty; ReadStoredAnnouncement then reads it back as no owner.
  if (!announced.owner_digest.empty()) {
    text += ",\"OwnerDigest\":";
    tools::AppendJsonString(text, announced.owner_digest);
  }
  text += '}';
  return text;
}

std::string LogName(std::string_view service_type, std::string_view service_name) {
  return Quoted(LogField(service_type)) + ' ' + Quoted(LogField(service_name));
}

std::string WriteAcceptance() { return std::string("{\"") + kAcceptedMember + "\":true}"; }

std::string WriteAcceptanceOfNoNode() {
  return std::string("{\"") + kAcceptedMember + "\":true,\"" + kFoundMember + "\":false}";
}

std::string WriteRefusal(std::string_view reason, bool temporary) {
  std::string text = std::string("{\"") + kAcceptedMember + "\":false,\"" + kReasonMember + "\":";
  // The reason has to be written as a JSON string, since reasons made here often contain quotation
  // marks around a member's name.
  tools::AppendJsonString(text, reason);
  // The retry member appears only in a temporary refusal; a final one leaves it out instead of
  // saying false.
  text += temporary ? std::string(",\"") + kRetryMember + "\":true}" : std::string("}");
  return text;
}

}  // namespace zeroconfig::service
