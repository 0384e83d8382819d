/*
 * Turns the raw payload of a bus request into a checked value, or throws a RequestError whose text
 * says what was wrong. Both readers go through one helper, which converts the payload to UTF-8,
 * parses it and picks a member; each reader then checks that member's type itself. The caller owns
 * the parser, because the element handed back points into it.
 */
#include "Request.h"

#include <simdjson.h>

#include <cstdint>

#include "protocol/BusProtocol.h"
#include "protocol/MessageShapes.h"
#include "protocol/PayloadText.h"

namespace zeroconfig::service {
namespace {

using ORVA::ZeroConfig::kConfirmCommand;

// The member `name` of the JSON object in `payload`; `parser` keeps the
// parsed document alive for the returned element.
simdjson::dom::element ReadMember(simdjson::dom::parser& parser, std::string_view payload,
                                  std::string_view name) {
  const std::string utf8 = ORVA::ZeroConfig::PayloadToUtf8(payload);
  simdjson::dom::element document;
  if (const auto error = parser.parse(utf8).get(document)) {
    throw RequestError(std::string("not valid JSON: ") + simdjson::error_message(error));
  }
  simdjson::dom::object object;
  if (document.get_object().get(object)) throw RequestError("not a JSON object");
  simdjson::dom::element member;
  if (object[name].get(member)) {
    throw RequestError("no member \"" + std::string(name) + "\"");
  }
  return member;
}

}  // namespace

// The parser lives until the return, so the text is copied out before the view into it dangles.
std::string ReadQueryRequest(std::string_view payload) {
  simdjson::dom::parser parser;
  std::string_view service_type;
  if (ReadMember(parser, payload, ORVA::ZeroConfig::kServiceTypeMember)
          .get_string()
          .get(service_type)) {
    throw RequestError("the member \"ServiceType\" is not a string");
  }
  return std::string(service_type);
}

void ReadConfirmCommand(std::string_view payload) {
  simdjson::dom::parser parser;
  std::int64_t command = 0;
  // A failed read short-circuits, so a missing number and a wrong one end in the same error.
  if (ReadMember(parser, payload, ORVA::ZeroConfig::kCommandMember).get_int64().get(command) ||
      command != kConfirmCommand) {
    throw RequestError("the member \"Command\" is not " + std::to_string(kConfirmCommand));
  }
}

}  // namespace zeroconfig::service
