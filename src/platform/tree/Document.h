// A parsed document: its UTF-8 text and tape, and the reads made on them.
#pragma once

// The parse of a Windows-1252 text, and the reads: a member by its key, a
// value's text, a value's compact JSON text. The tree's handles share one
// document; the reply decoder walks one of its own. A document is read-only
// once parsed, so any number of threads may read it at once.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/text/DString.h"
#include "platform/text/Windows1252.h"
#include "platform/tree/JsonText.h"
#include "platform/tree/ParseBuffers.h"
#include "platform/tree/Tape.h"

namespace ORVA::Utility {

namespace detail {

// The `size` (at most 8) bytes at `data` as the low bytes of a word, read
// without going past them.
inline std::uint64_t Word(const char* data, std::size_t size) noexcept {
  const auto byte = [data](std::size_t i) {
    return static_cast<std::uint64_t>(static_cast<unsigned char>(data[i])) << (8 * i);
  };
  if (size >= 4) {
    std::uint32_t low;
    std::uint32_t high;
    std::memcpy(&low, data, sizeof low);
    std::memcpy(&high, data + size - 4, sizeof high);
    return low | (static_cast<std::uint64_t>(high) << (8 * (size - 4)));
  }
  return size == 0 ? 0 : byte(0) | byte(size / 2) | byte(size - 1);
}

// A key to look for among plain keys: it matches a key on its whole entry
// word (type and length) and its first eight bytes at once (the text's
// padding makes the load safe at its end), in one test that is false for
// nearly every key, then on the rest.
class KeyPattern {
 public:
  explicit KeyPattern(std::string_view name) noexcept
      : m_name(name),
        m_info(Tape::MakeEntry(0, Tape::kString, name.size()).info),
        m_head(Word(name.data(), std::min<std::size_t>(name.size(), 8))),
        m_mask(name.size() >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * name.size())) - 1) {
    // The rest of a key of up to 16 bytes is one more word.
    if (name.size() > 8 && name.size() <= 16) {
      m_tail = Word(name.data() + 8, name.size() - 8);
      m_tail_mask = ~std::uint64_t{0} >> (8 * (16 - name.size()));
    }
  }

  // Whether a key with the entry word `info` whose text begins with the
  // eight bytes `word` may match.
  bool HeadMatches(std::uint32_t info, std::uint64_t word) const noexcept {
    return (((word ^ m_head) & m_mask) | (info ^ m_info)) == 0;
  }
  // Whether the key whose text begins at `key` (its head matching) matches.
  bool RestMatches(const char* key) const noexcept {
    if (m_name.size() <= 8) return true;
    if (m_name.size() <= 16) {
      std::uint64_t word;
      std::memcpy(&word, key + 8, sizeof word);
      return ((word ^ m_tail) & m_tail_mask) == 0;
    }
    return std::memcmp(key + 8, m_name.data() + 8, m_name.size() - 8) == 0;
  }

 private:
  std::string_view m_name;
  std::uint32_t m_info;
  std::uint64_t m_head;
  std::uint64_t m_mask;
  std::uint64_t m_tail = 0;
  std::uint64_t m_tail_mask = 0;
};

}  // namespace detail

struct Document {
  // The document of the Windows-1252 JSON text `windows1252` (all of its
  // bytes). Throws BSTParseError when it is not valid JSON, std::length_error
  // for a text of 512 MiB or more as UTF-8, std::bad_alloc without memory
  // (see BSTTree.h).
  // Its areas are its own, sized to the text, for a document kept long.
  static Document Parse(std::string_view windows1252);
  // The same for a document read and let go at once: its areas come from the
  // process's pool (ParseBuffers.h) and go back to it with the document.
  static Document ParsePooled(std::string_view windows1252);

  const char* text = nullptr;  // UTF-8, with Tape::kPadding bytes after it
  std::size_t length = 0;
  const Tape::Entry* tape = nullptr;
  bool compact = false;      // no white space between the text's tokens
  HeldParseBuffers buffers;  // where the text and the tape lie

  std::string_view View(std::size_t pos, std::size_t size) const noexcept {
    return {text + pos, size};
  }
  const Tape::Entry& At(std::uint32_t index) const noexcept { return tape[index]; }
  // The index after the value at `index` and everything inside it.
  std::uint32_t Skip(std::uint32_t index) const noexcept {
    const Tape::Entry& entry = tape[index];
    return index + 1 + (entry.type() <= Tape::kArray ? entry.extra() : 0);
  }
  // The value of the member `name` (UTF-8) of the object at `index`, or
  // Tape::kNone.
  std::uint32_t Member(std::uint32_t index, std::string_view name) const {
    const Tape::Entry& object = tape[index];
    if (object.type() != Tape::kObject) return Tape::kNone;
    const std::uint32_t key = FindKey(index + 1, index + 1 + object.extra(), name);
    return key == Tape::kNone ? Tape::kNone : key + 1;
  }

  // The first key equal to `name` among the members whose keys lie in
  // [from, to), or Tape::kNone.
  std::uint32_t FindKey(std::uint32_t from, std::uint32_t to, std::string_view name) const {
    const detail::KeyPattern pattern(name);
    for (std::uint32_t i = from; i < to; i = Skip(i + 1)) {
      const Tape::Entry key = tape[i];
      std::uint64_t word;
      std::memcpy(&word, text + key.pos, sizeof word);
      if (pattern.HeadMatches(key.info, word)) [[unlikely]] {
        if (pattern.RestMatches(text + key.pos)) return i;
      } else if (key.type() == Tape::kEscapedString) [[unlikely]] {
        if (JsonText::Unescape(View(key.pos, key.extra())) == name) return i;
      }
    }
    return Tape::kNone;
  }

  // Whether a run of the text is plain ASCII: read in whole words, the last
  // one masked to the run (the text's padding makes it readable).
  [[gnu::always_inline]] static bool IsAsciiRun(std::string_view run) noexcept {
    if (run.size() > 64) return Windows1252::IsAscii(run.data(), run.size());
    std::uint64_t bits = 0;
    std::size_t i = 0;
    for (; i + 8 <= run.size(); i += 8) {
      std::uint64_t word;
      std::memcpy(&word, run.data() + i, sizeof word);
      bits |= word;
    }
    if (i < run.size()) {
      std::uint64_t word;
      std::memcpy(&word, run.data() + i, sizeof word);
      bits |= word & ((std::uint64_t{1} << (8 * (run.size() - i))) - 1);
    }
    return (bits & 0x8080808080808080ULL) == 0;
  }

  // The number of elements of the array at `index`. Throws std::length_error
  // when it has more than BSTTree::kMaxListSize (see BSTTree::ToList).
  std::size_t ListSize(std::uint32_t index) const;

  // The text of the value at `index` (see BSTTree::Get).
  DString Text(std::uint32_t index) const;
  // The end in a compact text of the value at `index`.
  std::size_t CompactEnd(std::uint32_t index) const noexcept;
  // The length of the compact JSON text of the value at `index`.
  std::size_t CompactSize(std::uint32_t index) const;
  // Writes the compact JSON text of the value at `index`: the text without
  // the white space between its tokens, strings and numbers as they stand.
  // `out` has room for CompactSize(index) bytes plus 16.
  char* Compact(std::uint32_t index, char* out) const;
};

}  // namespace ORVA::Utility
