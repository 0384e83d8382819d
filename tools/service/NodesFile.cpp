/*
 * Turns the text of a nodes file into a vector of Node, or throws NodesFileError at the first
 * fault found. LoadNodesFile reads the file whole and passes it to ParseNodes, which runs one
 * NodesReader over it. The reader checks the encoding, then walks the array with simdjson's
 * forward-only on-demand parser and fills each Node through the table kMembers. Because that
 * parser only moves forward, a value's offset and type are taken before the value is read. Faults
 * travel as byte offsets and become a line and column only when thrown.
 */
#include "NodesFile.h"

#include <fcntl.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "FileDescriptor.h"
#include "Text.h"

namespace zeroconfig::service {
namespace {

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

// The kind decides which pointer ReadMember follows, so a Text or AnyJson entry must set `text`
// and a Flag entry `flag`. A Port entry needs neither, as its value goes straight to TCPPort.
// ReadNode's `seen` uses the same indexes.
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

// The byte offset of the first byte that is not part of well-formed UTF-8.
std::optional<std::size_t> FirstInvalidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = tools::Utf8SequenceLength(text, i);
    // Zero means that no well-formed sequence starts here; adding it to `i` would loop forever.
    if (length == 0) return i;
    i += length;
  }
  return std::nullopt;
}

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A fault in the bracket structure of a text that should hold one JSON
// array, with the byte offset where it shows.
struct StructureFault {
  std::size_t offset;
  std::string_view fault;
};

// Finds the faults the on-demand reader reports without a place: a string
// that is never closed or holds a raw control character, an array that is
// never closed, text after the array.
std::optional<StructureFault> FindStructureFault(std::string_view text) {
  // Runs only after the parser has failed, to find a place for the message, so it counts brackets
  // without matching their kinds. In `[{"a":1}` the depth goes 1, 2, 1 and the array is reported
  // as not closed at the end of the text.
  std::size_t depth = 0;
  bool opened = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The depth is 0 before the first bracket too; `opened` tells that from the end of the array.
    if (opened && depth == 0) {
      if (!IsJsonSpace(c)) return StructureFault{i, "unexpected text after the array of nodes"};
    } else if (c == '"') {
      const std::size_t quote = i;
      // Moves to the closing quote, so that brackets inside a string are not counted.
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') {
          // Steps over the escaped character, so that an escaped quote does not end the string.
          // After a backslash at the very end, `i` lands beyond size(), hence the >= below.
          ++i;
        } else if (static_cast<unsigned char>(text[i]) < 0x20) {
          return StructureFault{i, "a control character inside a string must be escaped"};
        }
      }
      if (i >= text.size()) return StructureFault{quote, "a string starts here and never ends"};
    } else if (c == '[' || c == '{') {
      ++depth;
      opened = true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // Reached only with an open bracket: a stray closing one at the start would otherwise wrap
      // the unsigned depth.
      --depth;
    }
  }
  if (depth > 0) return StructureFault{text.size(), "the array of nodes is not closed"};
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
    // Comes before parsing because simdjson reports bad UTF-8 without saying where it is.
    if (const auto bad = FirstInvalidUtf8(text_)) Fail(*bad, "the text is not valid UTF-8");
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") {
      Fail(0, "the file starts with a byte-order mark, which JSON text must not have");
    }
    ondemand::document document;
    ondemand::array array;
    simdjson::error_code error = parser_.iterate(json_).get(document);
    if (!error) error = document.get_array().get(array);
    // The text is empty, all white space, or holds another kind of value. The place reported is
    // the first character that is not white space: `  {}` fails at 1:3.
    if (error == simdjson::INCORRECT_TYPE || error == simdjson::EMPTY) {
      std::size_t start = 0;
      while (start < text_.size() && IsJsonSpace(text_[start])) ++start;
      Fail(start, "the file must hold a JSON array of nodes");
    }
    if (error) {
      if (const auto fault = FindStructureFault(text_)) Fail(fault->offset, fault->fault);
      Fail(std::nullopt, error);
    }
    std::vector<Node> nodes;
    for (auto element : array) {
      ondemand::value value;
      if (const auto element_error = element.get(value)) {
        Fail(Offset(document.current_location()), element_error);
      }
      // Nodes are numbered from 1 in messages, so this is the count before the push plus one.
      nodes.push_back(ReadNode(value, nodes.size() + 1));
    }
    const char* rest = nullptr;
    // With the array read to its end, a location is available only if something follows it; the
    // error is the normal case.
    if (!document.current_location().get(rest)) {
      Fail(Offset(rest), "unexpected text after the array of nodes");
    }
    return nodes;
  }

 private:
  // Throws the error for `fault` at byte `offset`, or with no place.
  [[noreturn]] void Fail(std::optional<std::size_t> offset, std::string_view fault) const {
    if (!offset) throw NodesFileError(std::string(file_name_) + ": " + std::string(fault));
    std::size_t line = 1;
    std::size_t column = 1;
    // Continuation bytes do not advance the column, so it counts characters: after a two-byte `é`
    // at the start of a line, the next character has byte offset 2 and column 2. An offset equal
    // to the text's size gives the place just past its last character.
    for (std::size_t i = 0; i < *offset && i < text_.size(); ++i) {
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
  [[noreturn]] void Fail(std::optional<std::size_t> offset, simdjson::error_code error) const {
    Fail(offset, std::string("invalid JSON: ") + simdjson::error_message(error));
  }

  // The offset of a location inside the text; its end when there is none.
  std::size_t Offset(simdjson::simdjson_result<const char*> location) const {
    const char* where = nullptr;
    if (std::move(location).get(where)) return text_.size();
    return Offset(where);
  }
  std::size_t Offset(const char* where) const {
    // The result stays within 0 to text_.size() for whatever pointer comes in, the padding behind
    // the text included.
    if (where < json_.data()) return text_.size();
    return std::min(static_cast<std::size_t>(where - json_.data()), text_.size());
  }

  Node ReadNode(ondemand::value& value, std::size_t number) {
    // Taken before the object is entered, since reading moves the document's location on; a
    // missing member is reported here too, at the start of its node.
    const std::size_t start = Offset(value.current_location());
    const std::string node = "node " + std::to_string(number);
    ondemand::json_type type;
    if (const auto error = value.type().get(type)) Fail(start, error);
    ondemand::object object;
    if (type != ondemand::json_type::object) Fail(start, node + " is not a JSON object");
    if (const auto error = value.get_object().get(object)) Fail(start, error);
    Node result;
    std::array<bool, kMembers.size()> seen{};
    for (auto field_result : object) {
      ondemand::field field;
      if (const auto error = std::move(field_result).get(field))
        Fail(Offset(value.current_location()), error);
      // The raw key starts after its opening quote, so one byte back is the quote itself.
      const std::size_t key_offset = Offset(field.key().raw()) - 1;
      std::string_view key;
      // Names are compared unescaped, so a member spelled with escapes is still recognized, and
      // still counts as a duplicate.
      if (const auto error = field.unescaped_key().get(key)) Fail(key_offset, error);
      std::size_t index = 0;
      while (index < kMembers.size() && kMembers[index].name != key) ++index;
      if (index == kMembers.size()) {
        Fail(key_offset, node + " has an unknown member \"" + std::string(key) + "\"");
      }
      // Without this test the second value would silently overwrite the first.
      if (seen[index])
        Fail(key_offset, node + " has the member \"" + std::string(key) + "\" twice");
      seen[index] = true;
      ReadMember(index, field.value(), result, node);
    }
    // Known only once the whole object has been read; of several missing members, the first in the
    // order of kMembers is named.
    for (std::size_t index = 0; index < kMembers.size(); ++index) {
      if (!seen[index]) {
        Fail(start, node + " lacks the member \"" + std::string(kMembers[index].name) + "\"");
      }
    }
    return result;
  }

  // Asking for the type does not consume the value, so the reader chosen by the member's kind can
  // refuse a wrong type with a message naming the node and member, before it reads the value once.
  void ReadMember(std::size_t index, ondemand::value value, Node& node, const std::string& label) {
    const std::size_t where = Offset(value.current_location());
    const std::string member = label + ": \"" + std::string(kMembers[index].name) + "\"";
    ondemand::json_type type;
    if (const auto error = value.type().get(type)) Fail(where, error);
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
    if (const auto error = value.get_string().get(text)) Fail(where, error);
    // The view points into a buffer of parser_, so the node gets a copy.
    return std::string(text);
  }

  std::int32_t ReadPort(ondemand::value& value, ondemand::json_type type, std::size_t where,
                        const std::string& member) {
    std::int64_t port = -1;
    // An error code other than success counts as true and ends the test. A number not written as
    // an integer, such as 80.5, fails in get_int64; 65535 passes and 65536 does not.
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
  // nested value, so the value is checked in full by the DOM parser.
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
      // The token may carry the white space that follows it, which parsing and minifying drop.
      raw = value.raw_json_token();
    }
    if (error) Fail(where, error);
    simdjson::dom::element element;
    if (const auto dom_error = dom_parser_.parse(raw).get(element)) {
      Fail(where, member + " is not valid JSON: " + simdjson::error_message(dom_error));
    }
    // Written out at once, because the element belongs to dom_parser_ and is lost with its next
    // parse. `{ "a" : [1, 2] }` becomes `{"a":[1,2]}`, and a string keeps its quotes.
    return simdjson::minify(element);
  }

  // Both views refer to the caller's strings, which must outlive the reader.
  std::string_view text_;
  std::string_view file_name_;
  // A copy of text_ with the padding simdjson needs behind it. The parser's locations point into
  // this copy; its bytes are the same, so their offsets hold for text_ as well.
  simdjson::padded_string json_;
  ondemand::parser parser_;
  simdjson::dom::parser dom_parser_;
};

// The whole content of `path`, which must name a regular file. Opening does
// not block, so a pipe or a device is refused instead of waited on.
std::string ReadRegularFile(const std::string& path) {
  const auto fail = [&path](const std::string& why) { return NodesFileError(path + ": " + why); };
  const tools::FileDescriptor file(
      ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) throw fail(std::strerror(errno));
  struct stat status {};
  // Asks the open descriptor, not the path, so the file checked is the one read.
  if (::fstat(file.get(), &status) != 0) throw fail(std::strerror(errno));
  if (!S_ISREG(status.st_mode)) throw fail("not a regular file");
  std::string content;
  char chunk[65536];
  for (;;) {
    const ssize_t count = ::read(file.get(), chunk, sizeof chunk);
    if (count == 0) return content;
    // An interrupted read passes both tests and goes round again.
    if (count < 0 && errno != EINTR) throw fail(std::strerror(errno));
    if (count > 0) content.append(chunk, static_cast<std::size_t>(count));
  }
}

}  // namespace

std::vector<Node> ParseNodes(std::string_view text, std::string_view file_name) {
  return NodesReader(text, file_name).Read();
}

std::vector<Node> LoadNodesFile(const std::string& path) {
  // The temporary content lives until ParseNodes returns, and the nodes own their strings, so
  // nothing refers to it afterwards.
  return ParseNodes(ReadRegularFile(path), path);
}

}  // namespace zeroconfig::service
