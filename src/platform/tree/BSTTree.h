// The tree component: a parsed JSON document and positions in it.
#pragma once

// BSTJSON::FromString parses a text into a BSTTree. A BSTTree is a cheap
// value: a shared handle on one parsed, read-only document plus a position in
// it (copying one costs a reference count). Copies share the document, which
// lives as long as any tree of it does; trees of one document may be read
// from several threads at once. A default BSTTree, and the result of a path
// or key that leads nowhere, is a missing tree: every read of it gives an
// empty result.
//
// Parsing is simdjson's: its stage 1 (UTF-8 and string checks, the structural
// index, in the SIMD implementation it selects for the processor), then one
// pass of our own that checks the grammar with simdjson's rules and limits
// and writes a compact tape pointing into the text (see Tape.h). The
// component's own text is Windows-1252, the system's narrow code page,
// whereas simdjson reads UTF-8: FromString transcodes the text to UTF-8 first
// (plain ASCII is copied in blocks), and every text read out of the tree is
// transcoded back, a character that Windows-1252 lacks becoming '?' (in a
// value's JSON text, a \uXXXX escape instead). So the byte 0xE9 and the
// escape \u00e9 in the answer both read back as the byte 0xE9 ("é"). Keys and
// paths are Windows-1252 as well.
//
// The choices of this component:
// - Into(path, separator) splits the path at the separator (0 stands for
//   '.') and resolves each part as a member of an object: Into("Outer.Inner", 0)
//   is the member "Inner" inside the member "Outer" (a member whose name
//   holds the point is not found). An empty path is the tree itself; a part
//   that names no member of an object gives a missing tree.
// - ToList() of an array gives its elements in order; of an object, a list
//   holding that one object (a service that reports a single node as an
//   object instead of an array of one); of anything else, an empty list.
//   An array of more than kMaxListSize elements throws std::length_error
//   before anything is allocated: a list costs about 48 bytes per element,
//   24 per byte of a text of bare elements.
// - Get(key) is the text of the member `key` of an object: of a string, its
//   text (escapes decoded; a \u0000 stays a NUL byte inside the DString); of
//   a number, its JSON text as it stands in the answer ("104", "1.5E3"); of a
//   boolean "true" or "false"; of an object or an array, its compact JSON
//   text: the answer's text without the white space between tokens, strings
//   and numbers as they stand ({"State":"Ready","Jobs":[1,2]}); of null, of a
//   missing member, or on a tree that is not an object, an empty text. With
//   duplicate keys the first member counts.
// - A text that is not valid JSON throws BSTParseError (derived from
//   std::runtime_error, so from std::exception). Its message names the fault
//   and the byte offset in the given text, e.g.
//     "BSTJSON: not valid JSON: expected ',' or '}' after an object member, found '"' at byte 17";
//   an unterminated string is reported at its opening quote, any other
//   early end of the text at the text's length. What
//   simdjson rejects beyond the grammar of RFC 8259 counts as invalid too:
//   nesting deeper than its limit of 1024 levels (at most 1023 non-empty
//   arrays and objects inside each other, an empty one inside the innermost
//   allowed), an integer outside the 64-bit range, a number beyond the range
//   of a double, and a \u escape of an unpaired surrogate.
// - A text of 512 MiB or more (as UTF-8) throws std::length_error, as does
//   ToList of a too long array; running out of memory throws std::bad_alloc.
//   Nothing else throws.
// - Memory: a document keeps the UTF-8 text and its tape, 8 bytes per value
//   and key, with room for one per two structural characters (about the
//   text's size again for a dense answer, at most 4 bytes per byte). While
//   parsing, simdjson's structural index (4 bytes per structural character)
//   comes on top; it reserves 4 bytes per byte of text but touches only what
//   it uses.

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/text/DString.h"
#include "platform/tree/FaultLocator.h"  // detail::LocateJsonFault, for callers that name a fault

namespace ORVA::Utility {

struct Document;  // platform/tree/Document.h

class BSTTree {
 public:
  class Proxy;

  // A missing tree.
  BSTTree() noexcept = default;

  // The sub-tree at `path`, its parts separated by `separator` (0: '.').
  BSTTree Into(const std::string& path, char separator) const;
  // The most elements ToList lists.
  static constexpr std::size_t kMaxListSize = 1'000'000;

  // The elements of an array; an object as a list of one; else empty.
  // Throws std::length_error for an array of more than kMaxListSize elements.
  std::list<BSTTree> ToList() const;
  // A proxy for the member `key`.
  Proxy operator[](const char* key) const;
  // The text of the member `key` (see the header comment).
  DString Get(const std::string& key) const;
  template <typename T>
  T Get(const std::string& key) const;

  // The text of this tree itself, as Get gives it for a member.
  DString Text() const;
  // True for a missing tree.
  bool IsMissing() const noexcept { return m_document == nullptr; }

 private:
  friend class BSTJSON;

  BSTTree(std::shared_ptr<const Document> document, std::uint32_t index) noexcept
      : m_document(std::move(document)), m_index(index) {}

  // The document, and the position in it: the index of the value's entry in
  // the document's tape.
  std::shared_ptr<const Document> m_document;
  std::uint32_t m_index = 0;
};

template <>
DString BSTTree::Get<DString>(const std::string& key) const;

// The value of `tree[key]`: the tree it came from and the key. It converts
// to the member's text, or to the truth value of that text.
class BSTTree::Proxy {
 public:
  // Always inline, as is operator[]: a decode makes one per member read, and
  // inline a literal key's length is known when compiling.
  [[gnu::always_inline]] Proxy(const BSTTree& tree, const char* key)
      : m_tree(tree), m_key(key, key == nullptr ? 0 : std::char_traits<char>::length(key)) {}

  // Get(key) on the tree.
  operator DString() const { return m_tree.Get(m_key); }  // NOLINT(google-explicit-constructor)
  // Get<DString>(key) on the tree, then DString::To<bool>.
  operator bool() const {  // NOLINT(google-explicit-constructor)
    return m_tree.Get<DString>(m_key).To<bool>();
  }

 private:
  // The tree it came from: a copy, so a proxy stays valid on its own (the
  // copy costs a reference count; holding a reference instead was measured
  // at about 7% of a decode's time, not worth a proxy that can dangle).
  BSTTree m_tree;
  std::string m_key;
};

[[gnu::always_inline]] inline BSTTree::Proxy BSTTree::operator[](const char* key) const {
  return Proxy(*this, key);
}

// The JSON reader of the tree component.
class BSTJSON {
 public:
  // Parses the Windows-1252 JSON text `str` (all of its bytes). Throws
  // BSTParseError when it is not valid JSON, std::bad_alloc without memory.
  static BSTTree FromString(const DString& str);
};

// The fault of a text that is not valid JSON.
class BSTParseError : public std::runtime_error {
 public:
  BSTParseError(const std::string& fault, std::size_t offset);
  // The fault, e.g. "unterminated string".
  const std::string& Fault() const noexcept { return m_fault; }
  // The offset of the faulty byte in the text, from 0 (an unterminated
  // string's opening quote; the text's length when it ends too early elsewhere).
  std::size_t Offset() const noexcept { return m_offset; }

 private:
  std::string m_fault;
  std::size_t m_offset;
};

}  // namespace ORVA::Utility
