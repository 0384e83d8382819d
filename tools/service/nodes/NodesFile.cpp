#include "NodesFile.h"

#include <simdjson.h>

#include <array>
#include <new>
#include <optional>
#include <utility>

#include "NodeNumbers.h"
#include "RegularFile.h"
#include "platform/text/DString.h"
#include "platform/text/Windows1252.h"
#include "platform/tree/BSTTree.h"
#include "protocol/MessageDepth.h"

namespace zeroconfig::service {
namespace {

using ORVA::ZeroConfig::kMaxMessageDepth;
using ORVA::ZeroConfig::NestingDepth;

namespace ondemand = simdjson::ondemand;

// What a member's value must be.
enum class Kind { Text, Port, Flag, AnyJson };

// A member every node must have, and the field of Node it fills.
struct MemberSpec {
  std::string_view name;
  Kind kind;
  std::string Node::*text;  // Text and AnyJson
  bool Node::*flag;         // Flag
};

constexpr std::array<MemberSpec, 9> kMembers = {{
    {"ServiceName", Kind::Text, &Node::ServiceName, nullptr},
    {"ServiceType", Kind::Text, &Node::ServiceType, nullptr},
    {"DisplayText", Kind::Text, &Node::DisplayText, nullptr},
    {"HostName", Kind::Text, &Node::HostName, nullptr},
    {"IPAddress", Kind::Text, &Node::IPAddress, nullptr},
    {"TCPPort", Kind::Port, nullptr, nullptr},
    {"IsLocal", Kind::Flag, nullptr, &Node::IsLocal},
    {"IsOnline", Kind::Flag, nullptr, &Node::IsOnline},
    {"Message", Kind::AnyJson, &Node::JSON, nullptr},
}};

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The byte offset of the first ill-formed UTF-8 sequence of `text`, its
// size when there is none.
std::size_t FirstInvalidUtf8(std::string_view text) noexcept {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    const char* const start = p;
    if (ORVA::Utility::Windows1252::DecodeUtf8(p, end) < 0) {
      return static_cast<std::size_t>(start - text.data());
    }
  }
  return text.size();
}

// The first fault of `text` by the JSON rules the library decodes answers
// with, named and placed by its tree component; nothing for valid JSON.
std::optional<ORVA::Utility::BSTParseError> JsonFault(std::string_view text) {
  try {
    ORVA::Utility::BSTJSON::FromString(ORVA::DString(text.data(), text.size()));
  } catch (const ORVA::Utility::BSTParseError& fault) {
    return fault;
  }
  return std::nullopt;
}

// Reads one nodes document and turns every fault into a NodesFileError that
// names the file, the line and column (counted in characters from 1) and the
// fault.
class NodesReader {
 public:
  NodesReader(std::string_view text, std::string_view file_name)
      : text_(text), file_name_(file_name), json_(text) {}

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
    tools::NodeNumbers numbers;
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
  // neither the UTF-8 nor the tree component places the fault; a failed
  // allocation is std::bad_alloc.
  [[noreturn]] void FailJson(std::size_t offset, simdjson::error_code error) const {
    if (error == simdjson::MEMALLOC) throw std::bad_alloc();
    if (error == simdjson::UTF8_ERROR) Fail(FirstInvalidUtf8(text_), "the text is not valid UTF-8");
    if (const auto fault = JsonFault(text_))
      Fail(fault->Offset(), "invalid JSON: " + fault->Fault());
    Fail(offset, std::string("invalid JSON: ") + simdjson::error_message(error));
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
      if (!seen[index]) {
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
    if (const auto fault = JsonFault(raw)) {
      Fail(where + fault->Offset(), member + " is not valid JSON: " + fault->Fault());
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
  simdjson::padded_string json_;
  ondemand::parser parser_;
};

}  // namespace

std::vector<Node> ParseNodes(std::string_view text, std::string_view file_name) {
  return NodesReader(text, file_name).Read();
}

std::vector<Node> LoadNodesFile(const std::string& path) {
  try {
    return ParseNodes(tools::ReadRegularFile(path), path);
  } catch (const tools::FileError& error) {
    throw NodesFileError(error.what());
  } catch (const std::bad_alloc&) {
    throw NodesFileError(path + ": not enough memory to load the file");
  }
}

}  // namespace zeroconfig::service
