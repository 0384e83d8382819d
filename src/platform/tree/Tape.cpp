// The tape writer: simdjson's stage 1, then our grammar pass.
#include "platform/tree/Tape.h"

#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "platform/tree/JsonText.h"
#include "platform/tree/SimdjsonKernel.h"

static_assert(ORVA::Utility::Tape::kPadding >= simdjson::SIMDJSON_PADDING);
static_assert(ORVA::Utility::JsonText::kMaxDepth == simdjson::DEFAULT_MAX_DEPTH);

namespace ORVA::Utility::Tape {

namespace {

using JsonText::IsDigit;
using JsonText::IsSpace;
using JsonText::kMaxDepth;

// The second pass: checks the grammar over simdjson's structural indexes and
// writes the tape. False when the text is not valid JSON.
//
// The tape has room for `capacity` entries. A valid text of n structural
// characters has (n + 1 - e) / 2 entries, e being its empty arrays and
// objects: every value but the root follows a ',' or a container's opening,
// every key comes with a ':', every non-empty container has its closing. So
// n / 2 + 1 entries hold any valid text, and a text that would write more is
// not valid: the writer checks the room before each key and each value.
class TapeWriter {
 public:
  TapeWriter(const char* text, std::size_t length, const std::uint32_t* structurals,
             std::uint32_t count, Entry* tape, std::uint32_t capacity)
      : m_text(text),
        m_length(length),
        m_index(structurals),
        m_count(count),
        m_tape(tape),
        m_capacity(capacity) {}

  // The grammar as a state machine in the shape of simdjson's own second
  // stage: the state is the place in the code, the open containers a stack.
  bool Run() {
    std::uint32_t k = 0;
    char c = m_text[m_index[k]];
    if (c == '{' || c == '[') {
      if (Open(k, c)) goto document_end;
      if (c == '{') goto object_key;
      goto array_value;
    }
    if (!Scalar(k, c)) return false;
    ++k;
    goto document_end;

  object_key:
    if (m_capacity - m_entries < 2) return false;
    if (m_text[m_index[k]] != '"' || !String(k)) return false;
    if (m_text[m_index[++k]] != ':') return false;
    c = m_text[m_index[++k]];
    if (c == '{' || c == '[') {
      if (m_open_count + 1 >= kMaxDepth && !IsEmpty(k, c)) return false;
      if (Open(k, c)) goto object_continue;
      if (c == '{') goto object_key;
      goto array_value;
    }
    if (!Scalar(k, c)) return false;
    ++k;
  object_continue:
    c = m_text[m_index[k++]];
    if (c == ',') goto object_key;
    if (c != '}') return false;
    goto scope_end;

  array_value:
    if (m_capacity == m_entries) return false;
    c = m_text[m_index[k]];
    if (c == '{' || c == '[') {
      if (m_open_count + 1 >= kMaxDepth && !IsEmpty(k, c)) return false;
      if (Open(k, c)) goto array_continue;
      if (c == '{') goto object_key;
      goto array_value;
    }
    if (!Scalar(k, c)) return false;
    ++k;
  array_continue:
    c = m_text[m_index[k++]];
    if (c == ',') goto array_value;
    if (c != ']') return false;
    goto scope_end;

  scope_end : {
    const std::uint32_t open = m_open[--m_open_count];
    m_tape[open].info |= (m_entries - open - 1) << 3;
    if (m_open_count == 0) goto document_end;
    if (m_tape[m_open[m_open_count - 1]].type() == kObject) goto object_continue;
    goto array_continue;
  }

  document_end:
    return k == m_count;
  }

  // Whether the text has no white space between its tokens: every
  // structural character begins a token, and the tokens' bytes add up to the
  // text's length exactly when no byte lies between them.
  bool Compact() const noexcept { return m_count + m_token_tail == m_length; }

 private:
  bool IsEmpty(std::uint32_t k, char c) const {
    return m_text[m_index[k + 1]] == (c == '{' ? '}' : ']');
  }

  // The array or object at structural k. An empty one is a value of its own
  // (k moves past its end; true); a non-empty one is opened (k moves to its
  // first member or element; false). Only the non-empty ones count towards
  // the parser's depth limit, checked by the caller.
  bool Open(std::uint32_t& k, char c) {
    const Type type = c == '{' ? kObject : kArray;
    if (IsEmpty(k, c)) {
      m_tape[m_entries++] = MakeEntry(m_index[k], type, 0);
      k += 2;
      return true;
    }
    m_open[m_open_count++] = m_entries;
    m_tape[m_entries++] = MakeEntry(m_index[k], type, 0);
    ++k;
    return false;
  }

  // The end of the token at structural k: the next structural character,
  // white space before it left out (simdjson's sentinel follows the last).
  // The token's own first byte is never white space, which ends the loop.
  [[gnu::always_inline]] std::size_t TokenEnd(std::uint32_t k) const {
    std::size_t end = m_index[k + 1];
    while (IsSpace(m_text[end - 1])) --end;
    return end;
  }

  [[gnu::always_inline]] bool String(std::uint32_t k) {
    const std::size_t start = m_index[k] + 1;
    // After the closing quote: the next structural character follows it at
    // once in a compact text.
    std::size_t end = m_index[k + 1];
    if (m_text[end - 1] != '"' || end < start + 1) {
      end = TokenEnd(k);
      if (end < start + 1 || m_text[end - 1] != '"') return false;
    }
    const std::size_t size = end - 1 - start;
    // The next backslash of the text, found once for many strings.
    if (m_backslash < start) {
      const void* found = std::memchr(m_text + start, '\\', m_length - start);
      m_backslash = found == nullptr
                        ? m_length
                        : static_cast<std::size_t>(static_cast<const char*>(found) - m_text);
    }
    const bool escaped = m_backslash < end - 1;
    if (escaped && !JsonText::ValidEscapes(std::string_view(m_text + start, size))) return false;
    m_token_tail += size + 1;
    m_tape[m_entries++] =
        MakeEntry(static_cast<std::uint32_t>(start), escaped ? kEscapedString : kString, size);
    return true;
  }

  [[gnu::always_inline]] bool Scalar(std::uint32_t k, char c) {
    if (c == '"') return String(k);
    const std::size_t start = m_index[k];
    const std::string_view token(m_text + start, TokenEnd(k) - start);
    m_token_tail += token.size() - 1;
    Type type;
    if (c == 't' && IsWord(token, "true")) {
      type = kTrue;
    } else if (c == 'f' && IsWord(token, "false")) {
      type = kFalse;
    } else if (c == 'n' && IsWord(token, "null")) {
      type = kNull;
    } else if ((c == '-' || IsDigit(c)) && ValidNumber(token)) {
      m_tape[m_entries++] = MakeEntry(static_cast<std::uint32_t>(start), kNumber, token.size());
      return true;
    } else {
      return false;
    }
    m_tape[m_entries++] = MakeEntry(static_cast<std::uint32_t>(start), type, 0);
    return true;
  }

  // Whether the token is the literal `word` (4 or 5 letters), compared in
  // one load: the text's padding makes the first eight bytes readable.
  [[gnu::always_inline]] static bool IsWord(std::string_view token,
                                            std::string_view word) noexcept {
    if (token.size() != word.size()) return false;
    std::uint64_t have = 0;
    std::uint64_t want = 0;
    std::memcpy(&have, token.data(), sizeof have);
    std::memcpy(&want, word.data(), word.size());
    return ((have ^ want) & ((std::uint64_t{1} << (8 * word.size())) - 1)) == 0;
  }

  // RFC 8259's number grammar and the parser's range, over the whole token;
  // inline for the common short integer.
  static bool ValidNumber(std::string_view token) {
    if (token.size() < 19 && (token[0] != '0' || token.size() == 1)) {
      std::size_t i = 0;
      while (i < token.size() && IsDigit(token[i])) ++i;
      if (i == token.size()) return true;
    }
    const JsonText::Number number = JsonText::ScanNumber(token, 0);
    return number.fault == JsonText::NumberFault::kNone && number.end == token.size();
  }

  const char* m_text;
  std::size_t m_length;
  const std::uint32_t* m_index;
  std::uint32_t m_count;
  Entry* m_tape;
  std::uint32_t m_capacity;
  std::uint32_t m_entries = 0;
  std::uint32_t m_open[kMaxDepth];  // the tape indices of the open containers
  std::size_t m_open_count = 0;
  std::size_t m_backslash = 0;   // the next backslash at or after the last string start
  std::size_t m_token_tail = 0;  // the bytes of the tokens after their first
};

}  // namespace

Workspace::Workspace() noexcept = default;
Workspace::Workspace(Workspace&&) noexcept = default;
Workspace& Workspace::operator=(Workspace&&) noexcept = default;
Workspace::~Workspace() = default;

std::size_t Workspace::WrittenBytes() const noexcept {
  return m_capacity * sizeof(Entry) + m_indexes_written * sizeof(std::uint32_t);
}

void Workspace::ReleaseStage1() noexcept {
  m_stage1.reset();
  m_indexes_written = 0;
}

// Grows the workspace's areas for a text and writes its tape there.
struct Writer {
  static Written Write(const char* utf8, std::size_t length, Workspace& workspace) {
    const std::size_t capacity = std::max<std::size_t>(length, 64);
    if (workspace.m_stage1 == nullptr) {
      workspace.m_stage1 = SimdjsonKernel::NewParser(capacity, kMaxDepth);
    } else if (workspace.m_stage1->capacity() < capacity) {
      // A little more than this text, so that slightly longer ones after it
      // do not reserve the indexes anew each time.
      const std::size_t grown = std::max(capacity, capacity / 8 * 9);
      if (workspace.m_stage1->set_capacity(grown) != simdjson::SUCCESS) throw std::bad_alloc();
    }
    simdjson::internal::dom_parser_implementation& stage1 = *workspace.m_stage1;
    if (stage1.stage1(reinterpret_cast<const std::uint8_t*>(utf8), length,
                      simdjson::stage1_mode::regular) != simdjson::SUCCESS) {
      return {};
    }
    const std::uint32_t count = stage1.n_structural_indexes;
    workspace.m_indexes_written = std::max<std::size_t>(workspace.m_indexes_written, count + 1);
    const std::uint32_t entries = count / 2 + 1;
    if (workspace.m_capacity < entries) {
      workspace.m_entries.reset();  // nothing in it is kept
      workspace.m_entries = std::make_unique_for_overwrite<Entry[]>(entries);
      workspace.m_capacity = entries;
    }
    TapeWriter writer(utf8, length, stage1.structural_indexes.get(), count,
                      workspace.m_entries.get(), entries);
    if (!writer.Run()) return {};
    return {workspace.m_entries.get(), writer.Compact()};
  }
};

Written Write(const char* utf8, std::size_t length, Workspace& workspace) {
  return Writer::Write(utf8, length, workspace);
}

}  // namespace ORVA::Utility::Tape
