// A parsed document: its UTF-8 text and tape, and the reads the tree's accessors make on them.
#pragma once

// The reads: a member by its key, a value's text, a value's compact JSON text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/text/DString.h"
#include "platform/tree/BSTTree.h"
#include "platform/tree/JsonText.h"
#include "platform/tree/Tape.h"

namespace ORVA::Utility {

struct BSTTree::Document {
  std::unique_ptr<char[]> text;  // UTF-8, with Tape::kPadding bytes after it
  std::size_t length = 0;
  std::unique_ptr<Tape::Entry[]> tape;
  bool compact = false;  // no white space between the text's tokens

  std::string_view View(std::size_t pos, std::size_t size) const noexcept {
    return {text.get() + pos, size};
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
    // A plain key matches on its whole entry word (type and length) and its
    // first eight bytes at once (the text's padding makes the load safe at
    // its end), in one test that is false for nearly every key, then on the
    // rest; an escaped key is decoded first.
    const std::size_t size = name.size();
    const std::uint32_t plain = Tape::MakeEntry(0, Tape::kString, size).info;
    std::uint64_t head = 0;
    std::memcpy(&head, name.data(), std::min<std::size_t>(size, 8));
    const std::uint64_t mask = size >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * size)) - 1;
    for (std::uint32_t i = from; i < to; i = Skip(i + 1)) {
      const Tape::Entry key = tape[i];
      std::uint64_t word;
      std::memcpy(&word, text.get() + key.pos, sizeof word);
      if ((((word ^ head) & mask) | (key.info ^ plain)) == 0) [[unlikely]] {
        if (size <= 8 || std::memcmp(text.get() + key.pos + 8, name.data() + 8, size - 8) == 0) {
          return i;
        }
      } else if (key.type() == Tape::kEscapedString) [[unlikely]] {
        if (JsonText::Unescape(View(key.pos, key.extra())) == name) return i;
      }
    }
    return Tape::kNone;
  }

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
