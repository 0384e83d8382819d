#include "protocol/NodesFileReader.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "protocol/MessageDepth.h"
#include "protocol/MessageShapes.h"
#include "protocol/Utf8.h"

namespace ORVA::ZeroConfig {
namespace {

using Node = ServiceNode;

namespace ondemand = simdjson::ondemand;

// What a member's value must be.
enum class Kind { Text, Port, Flag, AnyJson };

// A member of a node, the field of Node it fills, and whether an announcer's
// file may omit it.
struct MemberSpec {
  std::string_view name;
  Kind kind;
  std::string Node::*text;  // Text and AnyJson
  bool Node::*flag;         // Flag
  bool announcer_may_omit;
};

constexpr std::array<MemberSpec, 9> kMembers = {{
    {kServiceNameMember, Kind::Text, &Node::ServiceName, nullptr, false},
    {kServiceTypeMember, Kind::Text, &Node::ServiceType, nullptr, false},
    {kDisplayTextMember, Kind::Text, &Node::DisplayText, nullptr, true},
    {kHostNameMember, Kind::Text, &Node::HostName, nullptr, true},
    {kIPAddressMember, Kind::Text, &Node::IPAddress, nullptr, true},
    {kTCPPortMember, Kind::Port, nullptr, nullptr, false},
    {kIsLocalMember, Kind::Flag, nullptr, &Node::IsLocal, true},
    {kIsOnlineMember, Kind::Flag, nullptr, &Node::IsOnline, true},
    {kMessageMember, Kind::AnyJson, &Node::JSON, nullptr, true},
}};

// The nodes read so far by type and name, numbered from 1 as they come, to
// find one that repeats another's type and name: a query would list both, a
// watch only one.
class NodeNumbers {
 public:
  // Records `node` as node `number`; the number of an earlier node of the
  // same type and name (letters compared exactly), which is kept.
  std::optional<std::size_t> Add(const Node& node, std::size_t number) {
    const auto [first, added] = numbers_.try_emplace({node.ServiceType, node.ServiceName}, number);
    if (added) return std::nullopt;
    return first->second;
  }

 private:
  std::map<std::pair<std::string, std::string>, std::size_t> numbers_;
};

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The byte offset of the first ill-formed UTF-8 sequence of `text`, its
// size when there is none.
std::size_t FirstInvalidUtf8(std::string_view text) noexcept {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    const char* const start = p;
    if (DecodeUtf8(p, end) < 0) {
      return static_cast<std::size_t>(start - text.data());
    }
  }
  return text.size();
}

// Reads one nodes document and turns every fault into a NodesFileError that
// names the file, the line and column (counted in characters from 1) and the
// fault.
class NodesReader {
 public:
  NodesReader(std::string_view text, std::string_view file_name, NodeMembers members,
              JsonFaultLocator locate_fault)
      : text_(text),
        file_name_(file_name),
        members_(members),
        locate_fault_(locate_fault),
        json_(text) {}

  std::vector<Node> Read() {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") {
      Fail(0, "the file starts with a byte-order mark, which JSON text must not have");
    }
    std::size_t start = 0;
    while (start < text_.size() && IsJsonSpace(text_[start])) ++start;
    if (start == text_.size() || text_[start] != '[') {
      Fail(start, "the file must hold a JSON array of nodes");
    }
    ondemand::document document;
    ondemand::array array;
    simdjson::error_code error = parser_.iterate(json_).get(document);
    if (!error) error = document.get_array().get(array);
    if (error) FailJson(start, error);
    std::vector<Node> nodes;
    NodeNumbers numbers;
    for (auto element : array) {
      ondemand::value value;
      if (const auto element_error = element.get(value)) {
        FailJson(Offset(document.current_location()), element_error);
      }
      const std::size_t node_start = Offset(value.current_location());
      const std::size_t number = nodes.size() + 1;
      Node node = ReadNode(value, number);
      if (const auto first = numbers.Add(node, number)) {
        Fail(node_start, "node " + std::to_string(number) + " has the type and name of node " +
                             std::to_string(*first));
      }
      nodes.push_back(std::move(node));
    }
    const char* rest = nullptr;
    if (!document.current_location().get(rest)) {
      Fail(Offset(rest), "unexpected text after the array of nodes");
    }
    return nodes;
  }

 private:
  // Throws the error for `fault` at byte `offset`.
  [[noreturn]] void Fail(std::size_t offset, std::string_view fault) const {
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < offset && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 1;
      } else if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) {
        ++column;
      }
    }
    throw NodesFileError(std::string(file_name_) + ":" + std::to_string(line) + ":" +
                         std::to_string(column) + ": " + std::string(fault));
  }
  // Throws the error for a text simdjson has refused, at `offset` when
  // neither the UTF-8 check nor the locator places the fault; a failed
  // allocation is std::bad_alloc.
  [[noreturn]] void FailJson(std::size_t offset, simdjson::error_code error) const {
    if (error == simdjson::MEMALLOC) throw std::bad_alloc();
    if (error == simdjson::UTF8_ERROR) Fail(FirstInvalidUtf8(text_), "the text is not valid UTF-8");
    if (locate_fault_ != nullptr) {
      if (const auto fault = locate_fault_(text_)) {
        Fail(fault->offset, "invalid JSON: " + fault->fault);
      }
    }
    Fail(offset, std::string("invalid JSON: ") + simdjson::error_message(error));
  }

  bool MayOmit(const MemberSpec& spec) const {
    return members_ == NodeMembers::kAnnounced && spec.announcer_may_omit;
  }

  // The first fault of a Message's text by the locator's rules, or else by
  // simdjson's, placed at the Message's start.
  std::optional<JsonFault> MessageFault(std::string_view text) {
    if (locate_fault_ != nullptr) return locate_fault_(text);
    simdjson::dom::element element;
    if (const auto error = dom_parser_.parse(text.data(), text.size()).get(element)) {
      if (error == simdjson::MEMALLOC) throw std::bad_alloc();
      return JsonFault{simdjson::error_message(error), 0};
    }
    return std::nullopt;
  }

  // The offset of a location inside the text; its end when there is none.
  std::size_t Offset(simdjson::simdjson_result<const char*> location) const {
    const char* where = nullptr;
    if (std::move(location).get(where)) return text_.size();
    return Offset(where);
  }
  std::size_t Offset(const char* where) const {
    if (where < json_.data()) return text_.size();
    return std::min(static_cast<std::size_t>(where - json_.data()), text_.size());
  }

  Node ReadNode(ondemand::value& value, std::size_t number) {
    const std::size_t start = Offset(value.current_location());
    const std::string node = "node " + std::to_string(number);
    ondemand::json_type type;
    if (const auto error = value.type().get(type)) FailJson(start, error);
    ondemand::object object;
    if (type != ondemand::json_type::object) Fail(start, node + " is not a JSON object");
    if (const auto error = value.get_object().get(object)) FailJson(start, error);
    Node result;
    std::array<bool, kMembers.size()> seen{};
    for (auto field_result : object) {
      ondemand::field field;
      if (const auto error = std::move(field_result).get(field))
        FailJson(Offset(value.current_location()), error);
      const std::size_t key_offset = Offset(field.key().raw()) - 1;
      std::string_view key;
      if (const auto error = field.unescaped_key().get(key)) FailJson(key_offset, error);
      std::size_t index = 0;
      while (index < kMembers.size() && kMembers[index].name != key) ++index;
      if (index == kMembers.size()) {
        Fail(key_offset, node + " has an unknown member \"" + std::string(key) + "\"");
      }
      if (seen[index])
        Fail(key_offset, node + " has the member \"" + std::string(key) + "\" twice");
      seen[index] = true;
      ReadMember(index, field.value(), result, node);
    }
    for (std::size_t index = 0; index < kMembers.size(); ++index) {
      if (!seen[index] && !MayOmit(kMembers[index])) {
        Fail(start, node + " lacks the member \"" + std::string(kMembers[index].name) + "\"");
      }
    }
    return result;
  }

  void ReadMember(std::size_t index, ondemand::value value, Node& node, const std::string& label) {
    const std::size_t where = Offset(value.current_location());
    const std::string member = label + ": \"" + std::string(kMembers[index].name) + "\"";
    ondemand::json_type type;
    if (const auto error = value.type().get(type)) FailJson(where, error);
    const MemberSpec& spec = kMembers[index];
    switch (spec.kind) {
      case Kind::Text:
        node.*spec.text = ReadText(value, type, where, member);
        break;
      case Kind::Port:
        node.TCPPort = ReadPort(value, type, where, member);
        break;
      case Kind::Flag:
        node.*spec.flag = ReadBool(value, type, where, member);
        break;
      case Kind::AnyJson:
        node.*spec.text = ReadAnyValue(value, type, where, member);
        break;
    }
  }

  std::string ReadText(ondemand::value& value, ondemand::json_type type, std::size_t where,
                       const std::string& member) {
    std::string_view text;
    if (type != ondemand::json_type::string) Fail(where, member + " must be a string");
    if (const auto error = value.get_string().get(text)) FailJson(where, error);
    return std::string(text);
  }

  std::int32_t ReadPort(ondemand::value& value, ondemand::json_type type, std::size_t where,
                        const std::string& member) {
    std::int64_t port = -1;
    if (type != ondemand::json_type::number || value.get_int64().get(port) || port < 0 ||
        port > 65535) {
      Fail(where, member + " must be an integer from 0 to 65535");
    }
    return static_cast<std::int32_t>(port);
  }

  bool ReadBool(ondemand::value& value, ondemand::json_type type, std::size_t where,
                const std::string& member) {
    bool flag = false;
    if (type != ondemand::json_type::boolean || value.get_bool().get(flag)) {
      Fail(where, member + " must be true or false");
    }
    return flag;
  }

  // Any JSON value as compact text. The on-demand reader only skips over a
  // nested value, so the value is checked in full by the rules that clients
  // decode the answer with.
  std::string ReadAnyValue(ondemand::value& value, ondemand::json_type type, std::size_t where,
                           const std::string& member) {
    std::string_view raw;
    simdjson::error_code error = simdjson::SUCCESS;
    if (type == ondemand::json_type::object) {
      ondemand::object object;
      error = value.get_object().get(object);
      if (!error) error = object.raw_json().get(raw);
    } else if (type == ondemand::json_type::array) {
      ondemand::array array;
      error = value.get_array().get(array);
      if (!error) error = array.raw_json().get(raw);
    } else {
      raw = value.raw_json_token();
    }
    if (error) FailJson(where, error);
    if (const auto fault = MessageFault(raw)) {
      Fail(where + fault->offset, member + " is not valid JSON: " + fault->fault);
    }
    std::string compact(raw.size(), '\0');
    std::size_t length = 0;
    if (const auto minify_error =
            simdjson::minify(raw.data(), raw.size(), compact.data(), length)) {
      FailJson(where, minify_error);
    }
    compact.resize(length);
    if (NestingDepth(compact) > kMaxMessageDepth) {
      Fail(where, member + " nests deeper than " + std::to_string(kMaxMessageDepth) + " levels");
    }
    return compact;
  }

  std::string_view text_;
  std::string_view file_name_;
  const NodeMembers members_;
  const JsonFaultLocator locate_fault_;
  simdjson::padded_string json_;
  ondemand::parser parser_;
  simdjson::dom::parser dom_parser_;
};

}  // namespace

std::vector<ServiceNode> ReadNodesFile(std::string_view text, std::string_view file_name,
                                       NodeMembers members, JsonFaultLocator locate_fault) {
  return NodesReader(text, file_name, members, locate_fault).Read();
}

}  // namespace ORVA::ZeroConfig
