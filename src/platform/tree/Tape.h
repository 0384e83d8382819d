// The tape: one 8-byte entry per JSON value and key, written over simdjson's first stage.
#pragma once

// The entries are in document order and point into the UTF-8 text.
// simdjson's stage 1 (the SIMD part of its parser, in the implementation it
// selects for this processor) checks the UTF-8 and the strings' control
// characters and finds the structural characters; the writer walks them
// once, checks the grammar and the parser's limits exactly as simdjson's DOM
// parser does (BSTTreeTest and the fuzzer hold the two to agreement) and
// writes the entries. Strings stay as they are in the text until they are
// read. Beside the text, a document costs its tape, about one byte per byte
// of a dense answer, where simdjson's DOM keeps a tape and a copy of every
// string, about two bytes per byte; a document kept long releases the
// structural indexes once its tape is written.
//
// Why not simdjson's DOM itself: a DOM document of a dense answer holds about
// three bytes per byte while it is built, which together with the copies of
// the answer (the decoder's own and the UTF-8 one) came to several times the
// answer's size, and its string copies cost time that most answers never
// read. Its On Demand front end is compiled into the including code for the
// processor that code targets, which here is the generic fallback, not the
// SIMD kernels. Stage 1 is reached through the interface simdjson's own DOM
// parser uses (implementation::create_dom_parser_implementation,
// dom_parser_implementation::stage1 and its structural_indexes), declared in
// its public header though marked for internal use: Tape.cpp and
// SimdjsonKernel.cpp are the only files that use it, and they fail to build
// with any simdjson but the version they were written against (3.0.1; CMake
// asks for 3.0).

#include <cstddef>
#include <cstdint>
#include <memory>

namespace simdjson::internal {
class dom_parser_implementation;
}  // namespace simdjson::internal

namespace ORVA::Utility::Tape {

enum Type : std::uint32_t {
  kObject,
  kArray,
  kString,         // a string without escapes: `pos`, `extra` = its bytes
  kEscapedString,  // a string with escapes, as it stands in the text
  kNumber,         // `pos`, `extra` = its JSON text
  kTrue,
  kFalse,
  kNull,
};

// One value or key. For an object or an array, `extra` is the number of
// entries inside it (its members' keys and values, its elements, and theirs).
struct Entry {
  std::uint32_t pos;
  std::uint32_t info;  // type in the low 3 bits, extra above

  Type type() const noexcept { return static_cast<Type>(info & 7U); }
  std::uint32_t extra() const noexcept { return info >> 3; }
};

constexpr Entry MakeEntry(std::uint32_t pos, Type type, std::size_t extra) {
  return {pos, static_cast<std::uint32_t>(extra << 3) | type};
}

// No entry.
inline constexpr std::uint32_t kNone = ~std::uint32_t{0};

// The longest text: every offset, length and count fits the entries' fields.
inline constexpr std::size_t kMaxText = std::size_t{1} << 29;

// The readable bytes the text needs after its end (simdjson's padding);
// readers of the tape may load whole blocks that reach into them.
inline constexpr std::size_t kPadding = 64;

// The areas a tape is written with: simdjson's stage 1 (its structural
// indexes, sized for the longest text so far) and the tape's entries. A
// caller that parses one text after another keeps one and writes over it;
// each area grows when a text needs more.
class Workspace {
 public:
  Workspace() noexcept;
  Workspace(Workspace&&) noexcept;
  Workspace& operator=(Workspace&&) noexcept;
  ~Workspace();

  // The bytes of its areas that parses have written: simdjson reserves four
  // bytes of indexes per byte of text, of which a parse writes four per
  // structural character.
  std::size_t WrittenBytes() const noexcept;
  // Lets stage 1 and its indexes go, for a tape kept long after its parse.
  void ReleaseStage1() noexcept;

 private:
  friend struct Writer;

  std::unique_ptr<simdjson::internal::dom_parser_implementation> m_stage1;
  std::unique_ptr<Entry[]> m_entries;
  std::size_t m_capacity = 0;         // of m_entries
  std::size_t m_indexes_written = 0;  // the most structural indexes a parse wrote
};

struct Written {
  const Entry* entries = nullptr;  // in the workspace; null when the text is not valid JSON
  bool compact = false;            // no white space between the text's tokens
};

// The tape of the UTF-8 text of `length` bytes (1 to kMaxText - 1, followed
// by kPadding readable bytes), written in `workspace`, where it stays until
// the workspace's next write. Throws std::bad_alloc without memory.
Written Write(const char* utf8, std::size_t length, Workspace& workspace);

}  // namespace ORVA::Utility::Tape
