#pragma once

// The reply decoder: the ZeroConfig service's answer to a query turned into
// ServiceNode records appended to the caller's list. Internal linkage: each
// unit that includes this header (the operations' unit, the tests) gets its
// own copy.
//
// The answer is parsed once into a document (its UTF-8 text and tape,
// platform/tree/Document.h, in buffers of the process's pool) and the records
// are written straight from the tape: one pass over each node's keys finds
// the members a record needs, a text that stands in the document as it is (a
// string without escapes, a number, a compact "Message") goes into its field
// in one copy, and a string with escapes is unescaped into its field. Only a
// pretty-printed "Message" takes the tree's own reads. Records, counts,
// faults, messages and offsets are those of the tree path
// (MessageToNodeListTree.h), to which the tests and a differential fuzzer
// hold it. Compared with that path it makes no copy of the answer, no tree
// handle per node and no intermediate text per member.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/DString.h"
#include "platform/text/Windows1252.h"
#include "platform/tree/Document.h"
#include "platform/tree/JsonText.h"
#include "platform/tree/Tape.h"
#include "protocol/MessageShapes.h"
#include "zeroconfig/ServiceNode.h"
#include "zeroconfig/TextConversion.h"

namespace ORVA::ZeroConfig {
namespace {
namespace direct {

using ORVA::Utility::Document;
namespace Tape = ORVA::Utility::Tape;

// The members a record is made of.
enum Field : unsigned {
  kServiceName,
  kServiceType,
  kHostName,
  kDisplayText,
  kIPAddress,
  kTCPPort,
  kMessage,
  kIsLocal,
  kIsOnline,
  kFieldCount,
};

// The names of the fields, in their order.
inline constexpr std::string_view kFieldNames[kFieldCount] = {
    kServiceNameMember, kServiceTypeMember, kHostNameMember, kDisplayTextMember, kIPAddressMember,
    kTCPPortMember,     kMessageMember,     kIsLocalMember,  kIsOnlineMember,
};

// The first min(size, 8) bytes of `text` as the low bytes of a word.
constexpr std::uint64_t Packed(std::string_view text) noexcept {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < text.size() && i < 8; ++i) {
    word |= std::uint64_t{static_cast<unsigned char>(text[i])} << (8 * i);
  }
  return word;
}

constexpr std::uint64_t LowBytes(std::size_t count) noexcept {
  return count >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * count)) - 1;
}

// Whether the `size` bytes at `key`, readable for 16 bytes, are the field
// name `field` (whose length is `size`): one or two word compares.
inline bool IsFieldName(const char* key, std::size_t size, unsigned field) noexcept {
  const std::string_view name = kFieldNames[field];
  std::uint64_t word;
  std::memcpy(&word, key, sizeof word);
  if ((word & LowBytes(size)) != Packed(name)) return false;
  if (size <= 8) return true;
  std::memcpy(&word, key + 8, sizeof word);
  return (word & LowBytes(size - 8)) == Packed(name.substr(8));
}

// The field a key without escapes names, or kFieldCount. The key lies in
// the document's text, whose padding makes 16 bytes from its start readable.
inline unsigned FieldOfPlainKey(const char* key, std::size_t size) noexcept {
  switch (size) {
    case 7:
      for (const unsigned field : {kTCPPort, kMessage, kIsLocal}) {
        if (IsFieldName(key, size, field)) return field;
      }
      break;
    case 8:
      for (const unsigned field : {kHostName, kIsOnline}) {
        if (IsFieldName(key, size, field)) return field;
      }
      break;
    case 9:
      if (IsFieldName(key, size, kIPAddress)) return kIPAddress;
      break;
    case 11:
      for (const unsigned field : {kServiceName, kServiceType, kDisplayText}) {
        if (IsFieldName(key, size, field)) return field;
      }
      break;
    default:
      break;
  }
  return kFieldCount;
}

inline unsigned FieldOfKey(const Document& document, std::uint32_t key) {
  const Tape::Entry entry = document.At(key);
  if (entry.type() == Tape::kString) {
    return FieldOfPlainKey(document.text + entry.pos, entry.extra());
  }
  const std::string unescaped =
      ORVA::Utility::JsonText::Unescape(document.View(entry.pos, entry.extra()));
  for (unsigned field = 0; field < kFieldCount; ++field) {
    if (unescaped == kFieldNames[field]) return field;
  }
  return kFieldCount;
}

// Whether the tree's text of the value at `index` (Tape::kNone: missing) is
// empty: a missing member, null, or "".
inline bool IsEmptyText(const Document& document, std::uint32_t index) noexcept {
  if (index == Tape::kNone) return true;
  const Tape::Entry entry = document.At(index);
  return entry.type() == Tape::kNull || (entry.type() == Tape::kString && entry.extra() == 0);
}

// The run of the text that is the record text of the value at `index` as it
// stands: a string without escapes, a number, an object or array of a compact
// text. Otherwise an empty view with a null data pointer. The tree's text of
// such a value goes through the code page and back unchanged: the document's
// text is the UTF-8 form of a Windows-1252 text, so every character in it has
// its byte there, and a valid JSON text holds no NUL outside escapes.
[[gnu::always_inline]] inline std::string_view PlainRun(const Document& document,
                                                        std::uint32_t index) noexcept {
  const Tape::Entry entry = document.At(index);
  switch (entry.type()) {
    case Tape::kString:
    case Tape::kNumber:
      return document.View(entry.pos, entry.extra());
    case Tape::kObject:
    case Tape::kArray:
      if (!document.compact) return {};
      return document.View(entry.pos, document.CompactEnd(index) - entry.pos);
    default:
      return {};
  }
}

// The record text of a string with escapes (its inside, without the quotes),
// built in the string it is returned in: the text unescaped, as the tree's
// way through the code page leaves it (up to its first NUL, a character the
// code page lacks as '?').
inline std::string EscapedText(std::string_view inside) {
  namespace Windows1252 = ORVA::Utility::Windows1252;
  std::string text = ORVA::Utility::JsonText::Unescape(inside);
  const std::size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  // Each character takes its own bytes or one '?': never more room.
  char* out = text.data();
  const char* const end = text.data() + text.size();
  for (const char* p = text.data(); p < end;) {
    const std::size_t ascii = Windows1252::AsciiPrefix(p, static_cast<std::size_t>(end - p));
    std::memmove(out, p, ascii);
    out += ascii;
    p += ascii;
    if (p == end) break;
    const char* const start = p;
    const long code_point = Windows1252::DecodeUtf8(p, end);
    if (code_point >= 0 && Windows1252::FromUnicode(static_cast<char32_t>(code_point)) >= 0) {
      for (const char* byte = start; byte < p; ++byte) *out++ = *byte;
    } else {
      *out++ = '?';
    }
  }
  text.resize(static_cast<std::size_t>(out - text.data()));
  return text;
}

// The record text of the value at `index`: DStringToString of the tree's text.
[[gnu::always_inline]] inline std::string TextOf(const Document& document, std::uint32_t index) {
  if (index == Tape::kNone) return {};
  const Tape::Entry entry = document.At(index);
  switch (entry.type()) {
    case Tape::kString:
    case Tape::kNumber:
      return std::string(document.View(entry.pos, entry.extra()));
    case Tape::kEscapedString:
      return EscapedText(document.View(entry.pos, entry.extra()));
    case Tape::kTrue:
      return "true";
    case Tape::kFalse:
      return "false";
    case Tape::kNull:
      return {};
    case Tape::kObject:
    case Tape::kArray:
      break;
  }
  const std::string_view run = PlainRun(document, index);
  if (run.data() != nullptr) return std::string(run);
  return DStringToString(document.Text(index));
}

// The value of a run of one to nine decimal digits and nothing else (which
// DString::Int and To<bool> read as that integer, far from int's limits), or
// -1 for any other run.
inline int ShortDigitsValue(std::string_view run) noexcept {
  if (run.empty() || run.size() > 9) return -1;
  int value = 0;
  for (const char c : run) {
    if (!ORVA::Utility::JsonText::IsDigit(c)) return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// DString::Int of the tree's text of the value at `index`.
[[gnu::always_inline]] inline int IntOf(const Document& document, std::uint32_t index) {
  if (index == Tape::kNone) return 0;
  const std::string_view run = PlainRun(document, index);
  if (run.data() == nullptr) return document.Text(index).Int();
  const int digits = ShortDigitsValue(run);
  return digits >= 0 ? digits : DString(run.data(), run.size()).Int();
}

// DString::To<bool> of the tree's text of the value at `index`.
[[gnu::always_inline]] inline bool FlagOf(const Document& document, std::uint32_t index) {
  if (index == Tape::kNone) return false;
  switch (document.At(index).type()) {
    case Tape::kTrue:
      return true;
    case Tape::kFalse:
    case Tape::kNull:
      return false;
    default:
      break;
  }
  const std::string_view run = PlainRun(document, index);
  if (run.data() == nullptr) return document.Text(index).To<bool>();
  if (run == "true") return true;
  const int digits = ShortDigitsValue(run);
  return digits >= 0 ? digits != 0 : DString(run.data(), run.size()).To<bool>();
}

// The record of a node whose members' values are `value` (one per field,
// Tape::kNone where missing). It converts to the record, so that the list
// builds it in its place: every field is made straight from its text, none
// moved, and a field that cannot be made (std::bad_alloc) leaves nothing
// appended.
struct RecordOf {
  const Document& document;
  const std::uint32_t* value;

  operator ServiceNode() const {  // NOLINT(google-explicit-constructor): what the list builds from
    // The display text falls back on the host name.
    const std::uint32_t display_text =
        IsEmptyText(document, value[kDisplayText]) ? value[kHostName] : value[kDisplayText];
    return ServiceNode{
        .ServiceName = TextOf(document, value[kServiceName]),
        .ServiceType = TextOf(document, value[kServiceType]),
        .DisplayText = TextOf(document, display_text),
        .HostName = TextOf(document, value[kHostName]),
        .IPAddress = TextOf(document, value[kIPAddress]),
        .IsLocal = FlagOf(document, value[kIsLocal]),
        .IsOnline = FlagOf(document, value[kIsOnline]),
        .TCPPort = IntOf(document, value[kTCPPort]),
        .JSON = TextOf(document, value[kMessage]),
    };
  }
};

// Appends the record of the node at `node` (any value: one that is not an
// object makes a record of empty fields, as its members read empty).
inline void AppendRecord(const Document& document, std::uint32_t node,
                         std::vector<ServiceNode>& arNode) {
  // The value of each field's first member.
  std::uint32_t value[kFieldCount];
  std::fill(std::begin(value), std::end(value), Tape::kNone);
  const Tape::Entry entry = document.At(node);
  if (entry.type() == Tape::kObject) {
    const std::uint32_t end = node + 1 + entry.extra();
    for (std::uint32_t key = node + 1; key < end; key = document.Skip(key + 1)) {
      const unsigned field = FieldOfKey(document, key);
      if (field < kFieldCount && value[field] == Tape::kNone) value[field] = key + 1;
    }
  }

  arNode.emplace_back(RecordOf{document, value});
}

}  // namespace direct

// What MessageToNodeList below does, on a document parsed already (a
// message whose other members the caller reads too): the same records,
// count and std::length_error; it parses nothing, so it throws no
// BSTParseError.
[[maybe_unused]] std::int32_t MessageToNodeList(const ORVA::Utility::Document& document,
                                                std::vector<ServiceNode>& arNode) {
  namespace Tape = ORVA::Utility::Tape;

  std::uint32_t list = document.Member(0, kAnswerMember);
  if (list != Tape::kNone) list = document.Member(list, kNodeMember);
  if (list == Tape::kNone) return static_cast<std::int32_t>(arNode.size());

  const Tape::Entry entry = document.At(list);
  std::size_t count = 0;
  if (entry.type() == Tape::kArray) {
    count = document.ListSize(list);
  } else if (entry.type() == Tape::kObject) {
    count = 1;
  }

  // Room for the new records at once (the list's own growth otherwise moves
  // every record several times on a large answer).
  const std::size_t needed = arNode.size() + count;
  if (needed > arNode.capacity()) arNode.reserve(std::max(needed, 2 * arNode.capacity()));

  if (entry.type() == Tape::kArray) {
    const std::uint32_t end = list + 1 + entry.extra();
    for (std::uint32_t node = list + 1; node < end; node = document.Skip(node)) {
      direct::AppendRecord(document, node, arNode);
    }
  } else if (entry.type() == Tape::kObject) {
    direct::AppendRecord(document, list, arNode);
  }
  return static_cast<std::int32_t>(arNode.size());
}

// Appends one record per node under kNodeListPath of the JSON answer
// `from` to `arNode` and returns the number of entries in the whole list.
// The node list is an array of nodes, or one node object alone; anything
// else holds no nodes.
//
// Throws ORVA::Utility::BSTParseError (a std::exception) when `from` is not
// valid JSON, and std::length_error when its node list has more than
// BSTTree::kMaxListSize (1,000,000) entries, both before anything is
// appended: an answer can come from any client of the bus, and the records of
// a list of bare elements would cost about a hundred times its size. Nothing
// is caught: when memory runs out (std::bad_alloc) the records appended
// before stay in the list, the one being made is not appended.
[[maybe_unused]] std::int32_t MessageToNodeList(const DString& from,
                                                std::vector<ServiceNode>& arNode) {
  return MessageToNodeList(
      ORVA::Utility::Document::ParsePooled(std::string_view(from.data(), from.size())), arNode);
}

}  // namespace
}  // namespace ORVA::ZeroConfig
