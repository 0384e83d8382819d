// A parsed document: the parse, a value's text and its compact JSON text.
#include "platform/tree/Document.h"

#include <stdexcept>
#include <string_view>
#include <utility>

#include "platform/text/Windows1252.h"
#include "platform/tree/BSTTree.h"

namespace ORVA::Utility {

using Tape::Entry;

namespace {

// UTF-8 text as Windows-1252 in a DString; `json` keeps the characters the
// code page lacks as \u escapes.
DString FromUtf8(std::string_view text, bool json = false) {
  if (Windows1252::IsAscii(text.data(), text.size())) {
    // ASCII bytes are the same in both encodings, so such text needs no conversion.
    return DString(text.data(), text.size());
  }
  DString result;
  // As JSON, a two-byte character may become a six-byte escape and a four-byte one two escapes, 12
  // bytes: three times the input at worst. Without escapes the text never grows.
  const std::size_t room = json ? 3 * text.size() : text.size();
  char* const area = result.GetBuffer(static_cast<int>(room));
  char* const end = json ? Windows1252::FromUtf8Json(text.data(), text.size(), area)
                         : Windows1252::FromUtf8(text.data(), text.size(), area);
  result.ReleaseBuffer(static_cast<int>(end - area));
  return result;
}

// Copies `size` bytes in 16-byte steps: `from` may be read up to 15 bytes
// past the end (within the text's padding), `to` written as far (within the
// room CompactSize leaves).
char* CopyToken(char* to, const char* from, std::size_t size) {
  // The step count rounds up: 20 bytes are copied as 32. The returned end still counts only 20, so
  // the next token overwrites the surplus.
  for (std::size_t i = 0; i < size; i += 16) std::memcpy(to + i, from + i, 16);
  return to + size;
}

[[noreturn]] void ThrowFault(std::string_view text) {
  // The locator reads the Windows-1252 text, not its UTF-8 form, so the offset counts the caller's
  // own bytes. Behind one 0x80 byte, which takes three bytes in UTF-8, an offset into the
  // converted text would be 2 too high.
  if (auto fault = detail::LocateJsonFault(text)) throw BSTParseError(fault->fault, fault->offset);
  // Not expected: the fuzzer checks that the locator agrees with the parser.
  throw BSTParseError("rejected by the parser", 0);
}

}  // namespace

std::size_t Document::ListSize(std::uint32_t index) const {
  const std::uint32_t end = index + 1 + tape[index].extra();
  std::size_t count = 0;
  // Skip passes over whatever an element contains, so [[1,2],3] counts as 2.
  for (std::uint32_t i = index + 1; i < end; i = Skip(i)) {
    if (++count > BSTTree::kMaxListSize) {
      throw std::length_error("BSTTree: a list of more than " +
                              std::to_string(BSTTree::kMaxListSize) + " elements");
    }
  }
  return count;
}

namespace {

// The document of the text, parsed into `buffers`.
Document ParseInto(std::string_view windows1252, HeldParseBuffers buffers) {
  constexpr const char* kTooLong = "BSTJSON: the text is longer than 512 MiB";
  // UTF-8 is never shorter than the Windows-1252 text, so a text this long can be refused before
  // any conversion. Conversion can triple the length, hence the second check on the result.
  if (windows1252.size() >= Tape::kMaxText) throw std::length_error(kTooLong);
  const std::size_t length = Windows1252::ToUtf8Padded(windows1252.data(), windows1252.size(),
                                                       Tape::kPadding, buffers->text);
  if (length >= Tape::kMaxText) throw std::length_error(kTooLong);
  if (length == 0) ThrowFault(windows1252);
  const char* const text = buffers->text.bytes.get();
  const Tape::Written written = Tape::Write(text, length, buffers->tape);
  if (written.entries == nullptr) ThrowFault(windows1252);
  // The text pointer leads into the buffers, so the document takes them over and keeps that memory
  // alive as long as itself.
  return Document{text, length, written.entries, written.compact, std::move(buffers)};
}

}  // namespace

Document Document::Parse(std::string_view windows1252) {
  Document document = ParseInto(windows1252, HeldParseBuffers::Own());
  // The stage 1 memory serves only the parse, and this document may live long in a tree, so it is
  // given up now. ParsePooled leaves it with its pooled buffers.
  document.buffers->tape.ReleaseStage1();
  return document;
}

Document Document::ParsePooled(std::string_view windows1252) {
  return ParseInto(windows1252, HeldParseBuffers::FromPool());
}

DString Document::Text(std::uint32_t index) const {
  const Entry& entry = tape[index];
  switch (entry.type()) {
    case Tape::kString: {
      // A string entry's position is the byte after the opening quote and its extra the length
      // without quotes, so the view holds just the content.
      const std::string_view run = View(entry.pos, entry.extra());
      return IsAsciiRun(run) ? DString(run.data(), run.size()) : FromUtf8(run);
    }
    case Tape::kEscapedString:
      // Unescaping comes first and yields UTF-8, so a character written as an escape is converted
      // like one written directly.
      return FromUtf8(JsonText::Unescape(View(entry.pos, entry.extra())));
    case Tape::kNumber:
      return DString(text + entry.pos, entry.extra());
    case Tape::kTrue:
      return DString("true", 4);
    case Tape::kFalse:
      return DString("false", 5);
    case Tape::kNull:
      return DString();
    case Tape::kObject:
    case Tape::kArray: {
      // Without white space between tokens the value's JSON text is one unbroken slice of the
      // document's text; otherwise it is put together token by token below.
      if (compact) {
        const std::string_view run = View(entry.pos, CompactEnd(index) - entry.pos);
        return IsAsciiRun(run) ? DString(run.data(), run.size()) : FromUtf8(run, true);
      }
      DString utf8;
      // The 16 extra bytes take the surplus that CopyToken may write behind the last token, up to
      // 15 bytes.
      char* const area = utf8.GetBuffer(static_cast<int>(CompactSize(index) + 16));
      utf8.ReleaseBuffer(static_cast<int>(Compact(index, area) - area));
      if (Windows1252::IsAscii(utf8.data(), utf8.size())) return utf8;
      return FromUtf8(std::string_view(utf8.data(), utf8.size()), true);
    }
  }
  return DString();
}

// Holds only for a compact text, where nothing but closing brackets stands between the innermost
// last value and the end. For [1,{"a":"b"}] at position 0, the walk goes from the array to the
// object to "b", whose content is at 9: 9 + 1, plus 1 for its quote, plus 2 closings gives 13, the
// full length.
std::size_t Document::CompactEnd(std::uint32_t index) const noexcept {
  // Down the last values of non-empty containers to a value without
  // anything inside, then past as many closing brackets.
  std::size_t closings = 0;
  for (;;) {
    const Entry& entry = tape[index];
    switch (entry.type()) {
      case Tape::kObject:
      case Tape::kArray: {
        if (entry.extra() == 0) return entry.pos + 2 + closings;
        const std::uint32_t end = index + 1 + entry.extra();
        const std::uint32_t step = entry.type() == Tape::kObject ? 1 : 0;  // past a key
        std::uint32_t last = index + 1 + step;
        // Entries can only be walked forwards, so the last value is found by skipping through its
        // siblings. In an object `next` lands on a key, and the step moves on to its value.
        for (std::uint32_t next = Skip(last); next < end; next = Skip(last)) last = next + step;
        index = last;
        ++closings;
        continue;
      }
      case Tape::kString:
      case Tape::kEscapedString:
        return entry.pos + entry.extra() + 1 + closings;
      case Tape::kNumber:
        return entry.pos + entry.extra() + closings;
      case Tape::kTrue:
      case Tape::kNull:
        return entry.pos + 4 + closings;
      case Tape::kFalse:
        return entry.pos + 5 + closings;
    }
  }
}

// An upper bound, not the exact size, from one flat pass: nested entries lie between the
// container's entry and its end, so no recursion is needed. {"a":1} gives 3 for the object, 4 for
// the key and 2 for the number, 9 in all for 7 bytes of text.
std::size_t Document::CompactSize(std::uint32_t index) const {
  const std::uint32_t end = Skip(index);
  std::size_t size = 0;
  for (std::uint32_t i = index; i < end; ++i) {
    const Entry& entry = tape[i];
    switch (entry.type()) {
      case Tape::kObject:
      case Tape::kArray:
        size += 2;
        break;
      case Tape::kString:
      case Tape::kEscapedString:
        size += entry.extra() + 2;
        break;
      case Tape::kNumber:
        size += entry.extra();
        break;
      case Tape::kTrue:
      case Tape::kNull:
        size += 4;
        break;
      case Tape::kFalse:
        size += 5;
        break;
    }
    size += 1;  // at most one ',' or ':' before each entry
  }
  return size;
}

// Writes the value at `out` and returns the end, from which the caller goes on. It recurses once
// per nesting level, which the parser's depth limit bounds. Strings are copied with their escapes
// undecoded, so the result stays valid JSON.
char* Document::Compact(std::uint32_t index, char* out) const {
  const Entry& entry = tape[index];
  switch (entry.type()) {
    case Tape::kObject:
    case Tape::kArray: {
      const bool object = entry.type() == Tape::kObject;
      *out++ = object ? '{' : '[';
      const std::uint32_t end = index + 1 + entry.extra();
      for (std::uint32_t i = index + 1; i < end; i = Skip(i)) {
        if (i != index + 1) *out++ = ',';
        if (object) {  // the key, a string
          *out++ = '"';
          out = CopyToken(out, text + tape[i].pos, tape[i].extra());
          *out++ = '"';
          *out++ = ':';
          // Moves from the key to its value, so that both the recursion and the loop's Skip start
          // at the value.
          ++i;
        }
        out = Compact(i, out);
      }
      *out++ = object ? '}' : ']';
      return out;
    }
    case Tape::kString:
    case Tape::kEscapedString:
      *out++ = '"';
      out = CopyToken(out, text + entry.pos, entry.extra());
      *out++ = '"';
      return out;
    case Tape::kNumber:
      return CopyToken(out, text + entry.pos, entry.extra());
    // (The words without their NUL: the text goes on after them.)
    case Tape::kTrue:
      std::memcpy(out, "true", 4);
      return out + 4;  // NOLINT(bugprone-not-null-terminated-result)
    case Tape::kFalse:
      std::memcpy(out, "false", 5);
      return out + 5;  // NOLINT(bugprone-not-null-terminated-result)
    case Tape::kNull:
      std::memcpy(out, "null", 4);
      return out + 4;  // NOLINT(bugprone-not-null-terminated-result)
  }
  return out;
}

}  // namespace ORVA::Utility
