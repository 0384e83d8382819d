/*
 * Writes service nodes in three forms: an aligned table, a JSON array and lines of ';'-separated
 * fields. The JSON path first tries to parse each node's Message, which decides whether it goes
 * out as a value or as a string. The line path sends each field through ParsableField, which
 * decodes the text one code point at a time and escapes what would break a line or a field.
 */
#include "NodeOutput.h"

#include <simdjson.h>

#include <iterator>

#include "NodeJson.h"
#include "Table.h"
#include "Text.h"
#include "protocol/Utf8.h"

namespace zeroconfig::cli {
namespace {

using ORVA::ZeroConfig::ServiceNode;

// Each division isolates one decimal digit, leading zeros included, so the escape has a fixed
// width: byte 10 gives \010, byte 194 gives \194.
void AppendByte(std::string& out, unsigned char byte) {
  out += '\\';
  out += static_cast<char>('0' + byte / 100);
  out += static_cast<char>('0' + byte / 10 % 10);
  out += static_cast<char>('0' + byte % 10);
}

}  // namespace

void PrintNodeTable(std::ostream& out, const std::vector<ServiceNode>& nodes) {
  // The cells of each row below follow this order; a new column needs its cell at the same
  // position.
  const std::vector<Column> columns = {{"NAME"},    {"TYPE"},       {"DISPLAY TEXT"}, {"HOST"},
                                       {"ADDRESS"}, {"PORT", true}, {"LOCAL"},        {"ONLINE"}};
  std::vector<std::vector<std::string>> rows;
  rows.reserve(nodes.size());
  for (const ServiceNode& node : nodes) {
    rows.push_back({node.ServiceName, node.ServiceType, node.DisplayText, node.HostName,
                    node.IPAddress, std::to_string(node.TCPPort), node.IsLocal ? "yes" : "no",
                    node.IsOnline ? "yes" : "no"});
  }
  PrintTable(out, columns, rows);
}

// The parser is passed in so that one can serve many nodes. `message` points into the parser's own
// storage and holds only until its next parse, so it is turned into text before returning.
void AppendShownNodeJson(std::string& out, const ServiceNode& node, simdjson::dom::parser& parser) {
  simdjson::dom::element message;
  if (parser.parse(node.JSON).get(message) == simdjson::SUCCESS) {
    ServiceNode shown = node;
    // Minifying drops line breaks between tokens, which keeps the object on one line even when the
    // Message was written over several.
    shown.JSON = simdjson::minify(message);
    tools::AppendNodeJson(out, shown, tools::MessageForm::JsonValue);
  } else {
    tools::AppendNodeJson(out, node, tools::MessageForm::Text);
  }
}

void PrintNodeJson(std::ostream& out, const std::vector<ServiceNode>& nodes) {
  simdjson::dom::parser parser;
  std::string text = "[";
  for (const ServiceNode& node : nodes) {
    // A size of 1 means that only the opening bracket is there, so the first node gets no comma.
    text += text.size() == 1 ? "\n  " : ",\n  ";
    AppendShownNodeJson(text, node, parser);
  }
  text += nodes.empty() ? "]\n" : "\n]\n";
  out << text;
}

void PrintNodeLines(std::ostream& out, const std::vector<ServiceNode>& nodes) {
  for (const ServiceNode& node : nodes) {
    const std::string fields[] = {node.ServiceName,
                                  node.ServiceType,
                                  node.DisplayText,
                                  node.HostName,
                                  node.IPAddress,
                                  std::to_string(node.TCPPort),
                                  node.IsLocal ? "yes" : "no",
                                  node.IsOnline ? "yes" : "no",
                                  node.JSON};
    std::string line;
    // The ';' goes between fields only, so a line has no trailing separator, and an empty field
    // shows as two adjacent ones.
    for (std::size_t i = 0; i < std::size(fields); ++i) {
      if (i > 0) line += ';';
      line += ParsableField(fields[i]);
    }
    out << line << '\n';
  }
}

std::string NodeLabel(std::string_view service_type, std::string_view service_name) {
  std::string label = "\"";
  label += tools::Printable(service_type);
  label += "\" \"";
  label += tools::Printable(service_name);
  label += '"';
  return label;
}

// Works on the span from `start` to `p` that each decoding step consumed, so a multi-byte
// character is copied whole or escaped whole. For example, "a;b" becomes "a\;b".
std::string ParsableField(std::string_view text) {
  std::string field;
  field.reserve(text.size());
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    const char* const start = p;
    const long code_point = ORVA::ZeroConfig::DecodeUtf8(p, end);
    if (code_point == '\\' || code_point == ';') {
      field += '\\';
      field += *start;
    } else if (code_point < 0 || ORVA::ZeroConfig::IsControl(code_point)) {
      // One code point can take several bytes: the control character U+0085 is stored as C2 85 and
      // comes out as \194\133.
      for (const char* byte = start; byte != p; ++byte) {
        AppendByte(field, static_cast<unsigned char>(*byte));
      }
    } else {
      field.append(start, p);
    }
  }
  return field;
}

}  // namespace zeroconfig::cli
