#pragma once

#include <simdjson.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "zeroconfig/ServiceNode.h"

namespace zeroconfig::cli {

// The nodes as an aligned table: name, type, display text, host, address,
// port, local, online.
void PrintNodeTable(std::ostream& out, const std::vector<ORVA::ZeroConfig::ServiceNode>& nodes);

// Appends `node` as one JSON object (UTF-8) with the members of the
// service's answer; "Message" is the record's JSON text as that JSON value
// when it is valid JSON, as a string otherwise. `parser` reads the Message.
void AppendShownNodeJson(std::string& out, const ORVA::ZeroConfig::ServiceNode& node,
                         simdjson::dom::parser& parser);

// The nodes as a JSON array, one object per line as AppendShownNodeJson
// writes it.
void PrintNodeJson(std::ostream& out, const std::vector<ORVA::ZeroConfig::ServiceNode>& nodes);

// The nodes one a line, without a header: name, type, display text, host,
// address, port, local and online ("yes" or "no") and the Message's text,
// each field escaped by ParsableField and separated by ';'.
void PrintNodeLines(std::ostream& out, const std::vector<ORVA::ZeroConfig::ServiceNode>& nodes);

// "orva,Kelvo" "kelvo-1": a node as a message names it, its text made
// printable.
std::string NodeLabel(std::string_view service_type, std::string_view service_name);

// `text` fit for one field of a ';'-separated line: '\' and ';' preceded by
// '\'; a control character (C0, DEL, C1) and each byte of ill-formed UTF-8
// as '\' and its byte value in three decimal digits ("\010" for a line feed),
// so no field holds a line break or a separator.
std::string ParsableField(std::string_view text);

}  // namespace zeroconfig::cli
