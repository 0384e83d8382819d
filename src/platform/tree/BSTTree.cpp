#include "platform/tree/BSTTree.h"

#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/text/Windows1252.h"

// How the tree is built. simdjson's stage 1 (the SIMD part of its parser, in
// the implementation it selects for this processor) checks the UTF-8 and the
// strings' control characters and finds the structural characters; a second
// pass of our own walks them once, checks the grammar and the parser's limits
// exactly as simdjson's DOM parser does (BSTTreeTest and the fuzzer hold the
// two to agreement) and writes the tape: one 8-byte entry per value and key,
// in document order, pointing into the UTF-8 text, which the document keeps.
// Strings stay as they are in the text until they are read. Beside the text,
// a document costs its tape, about one byte per byte of a dense answer, where
// simdjson's DOM keeps a tape and a copy of every string, about two bytes per
// byte; the structural indexes are released when the tape is written.
//
// Why not simdjson's DOM itself: a DOM document of a dense answer holds about
// three bytes per byte while it is built, which together with the copies of
// the answer (the decoder's own and the UTF-8 one) came to several times the
// answer's size, and its string copies cost time that most
// answers never read. Its On Demand front end is compiled into the including
// code for the processor that code targets, which here is the generic
// fallback, not the SIMD kernels. Stage 1 is reached through the interface
// simdjson's own DOM parser uses (implementation::create_dom_parser_implementation,
// dom_parser_implementation::stage1 and its structural_indexes), declared in
// its public header though marked for internal use; Debian's
// libsimdjson-dev 3.0.1 pins it.

namespace ORVA::Utility {

namespace {

constexpr std::size_t kMaxDepth = simdjson::DEFAULT_MAX_DEPTH;
// The longest text: every offset, length and count fits the tape's fields.
constexpr std::size_t kMaxText = std::size_t{1} << 29;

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

constexpr std::uint32_t kNone = ~std::uint32_t{0};

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of four hex digits at text[at], or -1.
long Hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return -1;
  long value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const int digit = HexValue(text[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// Whether the escapes in the inside of a string are valid: the short forms
// and \uXXXX, a high surrogate followed by an escaped low one.
bool ValidEscapes(std::string_view inside) {
  for (std::size_t i = 0; i < inside.size(); ++i) {
    if (inside[i] != '\\') continue;
    if (i + 1 >= inside.size()) return false;
    const char e = inside[i + 1];
    if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' ||
        e == 't') {
      ++i;
      continue;
    }
    if (e != 'u') return false;
    const long unit = Hex4(inside, i + 2);
    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 7 >= inside.size() || inside[i + 6] != '\\' || inside[i + 7] != 'u') return false;
      const long low = Hex4(inside, i + 8);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      i += 11;
    } else {
      i += 5;
    }
  }
  return true;
}

void AppendUtf8CodePoint(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The UTF-8 text of the inside of a string with valid escapes.
std::string Unescape(std::string_view inside) {
  std::string out;
  out.reserve(inside.size());
  for (std::size_t i = 0; i < inside.size(); ++i) {
    const char c = inside[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    const char e = inside[++i];
    switch (e) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        auto cp = static_cast<char32_t>(Hex4(inside, i + 1));
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          const auto low = static_cast<char32_t>(Hex4(inside, i + 3));
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        }
        AppendUtf8CodePoint(out, cp);
        break;
      }
      default:
        out += e;
        break;  // '"', '\\', '/'
    }
  }
  return out;
}

// UTF-8 text as Windows-1252 in a DString; `json` keeps the characters the
// code page lacks as \u escapes.
DString FromUtf8(std::string_view text, bool json = false) {
  if (Windows1252::IsAscii(text.data(), text.size())) {
    return DString(text.data(), text.size());
  }
  DString result;
  const std::size_t room = json ? 3 * text.size() : text.size();
  char* const area = result.GetBuffer(static_cast<int>(room));
  char* const end = json ? Windows1252::FromUtf8Json(text.data(), text.size(), area)
                         : Windows1252::FromUtf8(text.data(), text.size(), area);
  result.ReleaseBuffer(static_cast<int>(end - area));
  return result;
}

// A key or path part, Windows-1252, as the UTF-8 the text holds.
class Utf8Key {
 public:
  explicit Utf8Key(std::string_view key) {
    if (Windows1252::IsAscii(key.data(), key.size())) {
      m_view = key;
    } else {
      Windows1252::AppendUtf8(m_converted, key.data(), key.size());
      m_view = m_converted;
    }
  }
  std::string_view view() const noexcept { return m_view; }

 private:
  std::string m_converted;
  std::string_view m_view;
};

// Whether simdjson's DOM parser accepts the UTF-8 text (padded or not).
bool DomAccepts(std::string_view utf8) {
  simdjson::dom::parser parser;
  return parser.parse(utf8.data(), utf8.size(), true).error() == simdjson::SUCCESS;
}

}  // namespace

// ---------------------------------------------------------------------------
// The document

struct BSTTree::Document {
  std::unique_ptr<char[]> text;  // UTF-8, with simdjson's padding after it
  std::size_t length = 0;
  std::unique_ptr<Entry[]> tape;

  std::string_view View(std::size_t pos, std::size_t size) const noexcept {
    return {text.get() + pos, size};
  }
  const Entry& At(std::uint32_t index) const noexcept { return tape[index]; }
  // The index after the value at `index` and everything inside it.
  std::uint32_t Skip(std::uint32_t index) const noexcept {
    const Entry& entry = tape[index];
    return index + 1 + (entry.type() <= kArray ? entry.extra() : 0);
  }
  // The value of the member `name` (UTF-8) of the object at `index`, or kNone.
  std::uint32_t Member(std::uint32_t index, std::string_view name) const {
    const Entry& object = tape[index];
    if (object.type() != kObject) return kNone;
    const std::uint32_t key = FindKey(index + 1, index + 1 + object.extra(), name);
    return key == kNone ? kNone : key + 1;
  }

  // The first key equal to `name` among the members whose keys lie in
  // [from, to), or kNone.
  std::uint32_t FindKey(std::uint32_t from, std::uint32_t to, std::string_view name) const {
    // A plain key matches on its whole entry word (type and length) first,
    // then on its first eight bytes at once (the text's padding makes the
    // load safe at its end), then on the rest.
    const std::size_t size = name.size();
    const std::uint32_t plain = MakeEntry(0, kString, size).info;
    std::uint64_t head = 0;
    std::memcpy(&head, name.data(), std::min<std::size_t>(size, 8));
    const std::uint64_t mask = size >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * size)) - 1;
    for (std::uint32_t i = from; i < to; i = Skip(i + 1)) {
      const Entry& key = tape[i];
      if (key.info == plain) {
        std::uint64_t word;
        std::memcpy(&word, text.get() + key.pos, sizeof word);
        if (((word ^ head) & mask) != 0) continue;
        if (size <= 8 || std::memcmp(text.get() + key.pos + 8, name.data() + 8, size - 8) == 0) {
          return i;
        }
      } else if (key.type() == kEscapedString && Unescape(View(key.pos, key.extra())) == name) {
        return i;
      }
    }
    return kNone;
  }

  DString Text(std::uint32_t index) const;
  std::size_t CompactSize(std::uint32_t index) const;
  char* Compact(std::uint32_t index, char* out) const;
};

// The text of the value at `index` (see BSTTree::Get).
DString BSTTree::Document::Text(std::uint32_t index) const {
  const Entry& entry = tape[index];
  switch (entry.type()) {
    case kString:
      return FromUtf8(View(entry.pos, entry.extra()));
    case kEscapedString:
      return FromUtf8(Unescape(View(entry.pos, entry.extra())));
    case kNumber:
      return DString(text.get() + entry.pos, entry.extra());
    case kTrue:
      return DString("true", 4);
    case kFalse:
      return DString("false", 5);
    case kNull:
      return DString();
    case kObject:
    case kArray: {
      DString utf8;
      char* const area = utf8.GetBuffer(static_cast<int>(CompactSize(index) + 16));
      utf8.ReleaseBuffer(static_cast<int>(Compact(index, area) - area));
      if (Windows1252::IsAscii(utf8.data(), utf8.size())) return utf8;
      return FromUtf8(std::string_view(utf8.data(), utf8.size()), true);
    }
  }
  return DString();
}

// The length of the compact JSON text of the value at `index`.
std::size_t BSTTree::Document::CompactSize(std::uint32_t index) const {
  const std::uint32_t end = Skip(index);
  std::size_t size = 0;
  for (std::uint32_t i = index; i < end; ++i) {
    const Entry& entry = tape[i];
    switch (entry.type()) {
      case kObject:
      case kArray:
        size += 2;
        break;
      case kString:
      case kEscapedString:
        size += entry.extra() + 2;
        break;
      case kNumber:
        size += entry.extra();
        break;
      case kTrue:
      case kNull:
        size += 4;
        break;
      case kFalse:
        size += 5;
        break;
    }
    size += 1;  // at most one ',' or ':' before each entry
  }
  return size;
}

// Copies `size` bytes in 16-byte steps: `from` may be read up to 15 bytes
// past the end (within the text's padding), `to` written as far (within the
// room CompactSize leaves).
inline char* CopyToken(char* to, const char* from, std::size_t size) {
  for (std::size_t i = 0; i < size; i += 16) std::memcpy(to + i, from + i, 16);
  return to + size;
}

// Writes the compact JSON text of the value at `index`: the text without the
// white space between its tokens, strings and numbers as they stand. `out`
// has room for CompactSize(index) bytes plus 16.
char* BSTTree::Document::Compact(std::uint32_t index, char* out) const {
  const Entry& entry = tape[index];
  switch (entry.type()) {
    case kObject:
    case kArray: {
      const bool object = entry.type() == kObject;
      *out++ = object ? '{' : '[';
      const std::uint32_t end = index + 1 + entry.extra();
      for (std::uint32_t i = index + 1; i < end; i = Skip(i)) {
        if (i != index + 1) *out++ = ',';
        if (object) {  // the key, a string
          *out++ = '"';
          out = CopyToken(out, text.get() + tape[i].pos, tape[i].extra());
          *out++ = '"';
          *out++ = ':';
          ++i;
        }
        out = Compact(i, out);
      }
      *out++ = object ? '}' : ']';
      return out;
    }
    case kString:
    case kEscapedString:
      *out++ = '"';
      out = CopyToken(out, text.get() + entry.pos, entry.extra());
      *out++ = '"';
      return out;
    case kNumber:
      return CopyToken(out, text.get() + entry.pos, entry.extra());
    // (The words without their NUL: the text goes on after them.)
    case kTrue:
      std::memcpy(out, "true", 4);
      return out + 4;  // NOLINT(bugprone-not-null-terminated-result)
    case kFalse:
      std::memcpy(out, "false", 5);
      return out + 5;  // NOLINT(bugprone-not-null-terminated-result)
    case kNull:
      std::memcpy(out, "null", 4);
      return out + 4;  // NOLINT(bugprone-not-null-terminated-result)
  }
  return out;
}

namespace {

// The second pass: checks the grammar over simdjson's structural indexes and
// writes the tape. False when the text is not valid JSON.
class TapeWriter {
 public:
  TapeWriter(const char* text, std::size_t length, const std::uint32_t* structurals,
             std::uint32_t count, Entry* tape)
      : m_text(text), m_length(length), m_index(structurals), m_count(count), m_tape(tape) {}

  std::uint32_t entries() const noexcept { return m_entries; }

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
  std::size_t TokenEnd(std::uint32_t k) const {
    std::size_t end = m_index[k + 1];
    while (end > m_index[k] && IsJsonSpace(m_text[end - 1])) --end;
    return end;
  }

  bool String(std::uint32_t k) {
    const std::size_t start = m_index[k] + 1;
    const std::size_t end = TokenEnd(k);  // after the closing quote
    if (end < start + 1 || m_text[end - 1] != '"') return false;
    const std::size_t size = end - 1 - start;
    // The next backslash of the text, found once for many strings.
    if (m_backslash < start) {
      const void* found = std::memchr(m_text + start, '\\', m_length - start);
      m_backslash = found == nullptr
                        ? m_length
                        : static_cast<std::size_t>(static_cast<const char*>(found) - m_text);
    }
    const bool escaped = m_backslash < end - 1;
    if (escaped && !ValidEscapes(std::string_view(m_text + start, size))) return false;
    m_tape[m_entries++] =
        MakeEntry(static_cast<std::uint32_t>(start), escaped ? kEscapedString : kString, size);
    return true;
  }

  bool Scalar(std::uint32_t k, char c) {
    if (c == '"') return String(k);
    const std::size_t start = m_index[k];
    const std::string_view token(m_text + start, TokenEnd(k) - start);
    Type type;
    if (c == 't' && token == "true") {
      type = kTrue;
    } else if (c == 'f' && token == "false") {
      type = kFalse;
    } else if (c == 'n' && token == "null") {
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

  // RFC 8259's number grammar, then the parser's range: an integer fits 64
  // bits (signed, or unsigned when not negative), any other number a finite
  // double; a number whose magnitude could be near the limit is put to
  // simdjson itself.
  static bool ValidNumber(std::string_view token) {
    std::size_t i = 0;
    const std::size_t n = token.size();
    const bool negative = token[0] == '-';
    if (negative) ++i;
    const std::size_t int_start = i;
    if (i < n && token[i] == '0') {
      ++i;
    } else {
      while (i < n && IsDigit(token[i])) ++i;
    }
    const std::size_t int_digits = i - int_start;
    if (int_digits == 0) return false;
    bool is_float = false;
    if (i < n && token[i] == '.') {
      is_float = true;
      const std::size_t first = ++i;
      while (i < n && IsDigit(token[i])) ++i;
      if (i == first) return false;
    }
    long exponent = 0;
    std::size_t exponent_digits = 0;
    if (i < n && (token[i] == 'e' || token[i] == 'E')) {
      is_float = true;
      ++i;
      bool exponent_negative = false;
      if (i < n && (token[i] == '+' || token[i] == '-')) exponent_negative = token[i++] == '-';
      const std::size_t first = i;
      for (; i < n && IsDigit(token[i]); ++i) {
        if (exponent < 100000) exponent = exponent * 10 + (token[i] - '0');
      }
      exponent_digits = i - first;
      if (exponent_digits == 0) return false;
      if (exponent_negative) exponent = -exponent;
    }
    if (i != n) return false;
    if (!is_float) {
      if (int_digits < 19) return true;
      if (int_digits > 20) return false;
      const std::string_view digits = token.substr(int_start);
      if (negative) return int_digits == 19 && digits <= "9223372036854775808";
      return int_digits == 19 || digits <= "18446744073709551615";
    }
    // Below 10^308 a double is finite; beyond, or with a long exponent, ask.
    if (int_digits + exponent <= 308 && exponent_digits <= 4) return true;
    return DomAccepts(token);
  }

  const char* m_text;
  std::size_t m_length;
  const std::uint32_t* m_index;
  std::uint32_t m_count;
  Entry* m_tape;
  std::uint32_t m_entries = 0;
  std::uint32_t m_open[kMaxDepth];  // the tape indices of the open containers
  std::size_t m_open_count = 0;
  std::size_t m_backslash = 0;  // the next backslash at or after the last string start
};

}  // namespace

// ---------------------------------------------------------------------------
// BSTTree

BSTTree BSTTree::Into(const std::string& path, char separator) const {
  if (IsMissing()) return BSTTree();
  const char sep = separator == 0 ? '.' : separator;
  std::uint32_t current = m_index;
  std::string_view rest(path);
  // Every part names a member, an empty one too ("a..b", "a."); an empty
  // path has no parts.
  while (!rest.empty()) {
    const std::size_t cut = rest.find(sep);
    current = m_document->Member(current, Utf8Key(rest.substr(0, cut)).view());
    if (current == kNone) return BSTTree();
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
    if (rest.empty() && (current = m_document->Member(current, "")) == kNone) return BSTTree();
  }
  return BSTTree(m_document, current);
}

std::list<BSTTree> BSTTree::ToList() const {
  std::list<BSTTree> list;
  if (IsMissing()) return list;
  const Entry& entry = m_document->At(m_index);
  if (entry.type() == kArray) {
    const std::uint32_t end = m_index + 1 + entry.extra();
    for (std::uint32_t i = m_index + 1; i < end; i = m_document->Skip(i)) {
      list.push_back(BSTTree(m_document, i));
    }
  } else if (entry.type() == kObject) {
    list.push_back(*this);
  }
  return list;
}

DString BSTTree::Get(const std::string& key) const {
  if (IsMissing()) return DString();
  const std::uint32_t member = Windows1252::IsAscii(key.data(), key.size())
                                   ? m_document->Member(m_index, key)
                                   : m_document->Member(m_index, Utf8Key(key).view());
  return member == kNone ? DString() : m_document->Text(member);
}

template <>
DString BSTTree::Get<DString>(const std::string& key) const {
  return Get(key);
}

DString BSTTree::Text() const {
  if (IsMissing()) return DString();
  return m_document->Text(m_index);
}

// ---------------------------------------------------------------------------
// BSTJSON

namespace {

[[noreturn]] void ThrowFault(std::string_view text) {
  if (auto fault = detail::LocateJsonFault(text)) throw BSTParseError(fault->fault, fault->offset);
  // Not expected: the fuzzer checks that the locator agrees with the parser.
  throw BSTParseError("rejected by the parser", 0);
}

}  // namespace

BSTTree BSTJSON::FromString(const DString& str) {
  namespace cp = Windows1252;
  const std::string_view text(str.data(), str.size());
  if (text.size() >= kMaxText) throw std::length_error("BSTJSON: the text is longer than 512 MiB");

  // The text as UTF-8, padded for simdjson: copied as it is checked, in one
  // pass, into room for a text with a few bytes from 0x80 up; a text with
  // more is measured first.
  auto document = std::make_shared<BSTTree::Document>();
  std::size_t room = text.size() + text.size() / 16 + 16;
  document->text = std::make_unique_for_overwrite<char[]>(room + simdjson::SIMDJSON_PADDING);
  std::size_t length = 0;
  {
    char* const utf8 = document->text.get();
    std::size_t in = 0;
    while (in < text.size()) {
      const std::size_t run = cp::AsciiPrefix(text.data() + in, text.size() - in);
      if (length + run > room) break;
      std::memcpy(utf8 + length, text.data() + in, run);
      length += run;
      in += run;
      for (; in < text.size() && static_cast<unsigned char>(text[in]) >= 0x80; ++in) {
        if (length + 3 > room) break;
        length = static_cast<std::size_t>(cp::ToUtf8(text.data() + in, 1, utf8 + length) - utf8);
      }
      if (in < text.size() && static_cast<unsigned char>(text[in]) >= 0x80) break;  // no room
    }
    if (in < text.size()) {  // out of room: measure, then convert the rest
      const std::size_t total = length + cp::Utf8Length(text.data() + in, text.size() - in);
      auto bigger = std::make_unique_for_overwrite<char[]>(total + simdjson::SIMDJSON_PADDING);
      std::memcpy(bigger.get(), utf8, length);
      cp::ToUtf8(text.data() + in, text.size() - in, bigger.get() + length);
      document->text = std::move(bigger);
      length = total;
    }
  }
  if (length >= kMaxText) throw std::length_error("BSTJSON: the text is longer than 512 MiB");
  document->length = length;
  char* const utf8 = document->text.get();
  std::memset(utf8 + length, 0, simdjson::SIMDJSON_PADDING);
  if (length == 0) ThrowFault(text);

  // simdjson's stage 1, then the tape.
  {
    std::unique_ptr<simdjson::internal::dom_parser_implementation> stage1;
    const simdjson::error_code created =
        simdjson::get_active_implementation()->create_dom_parser_implementation(
            std::max<std::size_t>(length, 64), kMaxDepth, stage1);
    if (created != simdjson::SUCCESS) throw std::bad_alloc();
    if (stage1->stage1(reinterpret_cast<const std::uint8_t*>(utf8), length,
                       simdjson::stage1_mode::regular) != simdjson::SUCCESS) {
      ThrowFault(text);
    }
    const std::uint32_t count = stage1->n_structural_indexes;
    document->tape = std::make_unique_for_overwrite<Entry[]>(count);
    TapeWriter writer(utf8, length, stage1->structural_indexes.get(), count, document->tape.get());
    if (!writer.Run()) ThrowFault(text);
  }
  return BSTTree(std::move(document), 0);
}

// ---------------------------------------------------------------------------
// BSTParseError

BSTParseError::BSTParseError(const std::string& fault, std::size_t offset)
    : std::runtime_error("BSTJSON: not valid JSON: " + fault + " at byte " +
                         std::to_string(offset)),
      m_fault(fault),
      m_offset(offset) {}

// ---------------------------------------------------------------------------
// The fault locator

namespace detail {

namespace {

// "'x'" for a printable ASCII byte, else "byte 0xNN".
std::string Describe(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u > 0x20 && u < 0x7F) return std::string("'") + c + "'";
  static constexpr char kHex[] = "0123456789ABCDEF";
  return std::string("byte 0x") + kHex[u >> 4] + kHex[u & 0xF];
}

class Locator {
 public:
  explicit Locator(std::string_view text) : m_text(text) {}

  std::optional<JsonFault> Run() {
    enum class Expect { kValue, kValueOrEnd, kKey, kKeyOrEnd, kColon, kCommaOrEnd, kNothing };
    Expect expect = Expect::kValue;
    const std::size_t n = m_text.size();
    for (;;) {
      while (m_pos < n && IsJsonSpace(m_text[m_pos])) ++m_pos;
      const bool in_object = !m_stack.empty() && m_stack.back() == '{';
      if (m_pos == n) {
        switch (expect) {
          case Expect::kNothing:
            return std::nullopt;
          case Expect::kValue:
            if (m_stack.empty()) return Fault("no JSON value in the text", n);
            return Fault("the text ends where a value was expected", n);
          case Expect::kColon:
            return Fault("the text ends where ':' was expected", n);
          case Expect::kKey:
          case Expect::kKeyOrEnd:
            return Fault("the text ends inside an object", n);
          default:
            return Fault(
                in_object ? "the text ends inside an object" : "the text ends inside an array", n);
        }
      }
      const char c = m_text[m_pos];
      switch (expect) {
        case Expect::kNothing:
          return Fault("text after the JSON value", m_pos);
        case Expect::kColon:
          if (c != ':')
            return Fault("expected ':' after an object key, found " + Describe(c), m_pos);
          ++m_pos;
          expect = Expect::kValue;
          continue;
        case Expect::kCommaOrEnd:
          if (c == ',') {
            ++m_pos;
            expect = in_object ? Expect::kKey : Expect::kValue;
            continue;
          }
          if (c == (in_object ? '}' : ']')) {
            ++m_pos;
            m_stack.pop_back();
            expect = m_stack.empty() ? Expect::kNothing : Expect::kCommaOrEnd;
            continue;
          }
          return Fault(in_object
                           ? "expected ',' or '}' after an object member, found " + Describe(c)
                           : "expected ',' or ']' after an array element, found " + Describe(c),
                       m_pos);
        case Expect::kKeyOrEnd:
          if (c == '}') {
            ++m_pos;
            m_stack.pop_back();
            expect = m_stack.empty() ? Expect::kNothing : Expect::kCommaOrEnd;
            continue;
          }
          [[fallthrough]];
        case Expect::kKey:
          if (c != '"') {
            return Fault("expected a string as object key, found " + Describe(c), m_pos);
          }
          if (auto fault = String()) return fault;
          expect = Expect::kColon;
          continue;
        case Expect::kValueOrEnd:
          if (c == ']') {
            ++m_pos;
            m_stack.pop_back();
            expect = m_stack.empty() ? Expect::kNothing : Expect::kCommaOrEnd;
            continue;
          }
          [[fallthrough]];
        case Expect::kValue:
          if (c == '{' || c == '[') {
            // An empty array or object is a value of its own to the parser:
            // only the non-empty ones count towards its depth limit, and
            // their nesting stays below it.
            std::size_t next = m_pos + 1;
            while (next < n && IsJsonSpace(m_text[next])) ++next;
            if (next < n && m_text[next] == (c == '{' ? '}' : ']')) {
              m_pos = next + 1;
              expect = m_stack.empty() ? Expect::kNothing : Expect::kCommaOrEnd;
              continue;
            }
            if (m_stack.size() + 1 >= kMaxDepth) {
              return Fault("nesting deeper than the parser's limit of " +
                               std::to_string(kMaxDepth) + " levels",
                           m_pos);
            }
            m_stack.push_back(c);
            ++m_pos;
            expect = c == '{' ? Expect::kKeyOrEnd : Expect::kValueOrEnd;
            continue;
          }
          if (auto fault = Scalar(c)) return fault;
          expect = m_stack.empty() ? Expect::kNothing : Expect::kCommaOrEnd;
          continue;
      }
    }
  }

 private:
  static std::optional<JsonFault> Fault(std::string fault, std::size_t offset) {
    return JsonFault{std::move(fault), offset};
  }

  std::optional<JsonFault> Scalar(char c) {
    if (c == '"') return String();
    if (c == '-' || IsDigit(c)) return Number();
    for (const std::string_view literal : {"true", "false", "null"}) {
      if (c == literal.front()) {
        if (m_text.substr(m_pos, literal.size()) != literal) {
          return Fault("invalid literal (expected " + std::string(literal) + ")", m_pos);
        }
        m_pos += literal.size();
        return std::nullopt;
      }
    }
    return Fault("expected a value, found " + Describe(c), m_pos);
  }

  // A string from its opening quote at m_pos.
  std::optional<JsonFault> String() {
    const std::size_t start = m_pos++;
    const std::size_t n = m_text.size();
    for (;;) {
      if (m_pos >= n) return Fault("unterminated string", start);
      const auto c = static_cast<unsigned char>(m_text[m_pos]);
      if (c == '"') {
        ++m_pos;
        return std::nullopt;
      }
      if (c < 0x20) return Fault("unescaped control character in a string", m_pos);
      if (c != '\\') {
        ++m_pos;
        continue;
      }
      if (m_pos + 1 >= n) return Fault("unterminated string", start);
      const char e = m_text[m_pos + 1];
      if (std::strchr("\"\\/bfnrt", e) != nullptr && e != '\0') {
        m_pos += 2;
        continue;
      }
      if (e != 'u') return Fault("invalid escape in a string", m_pos);
      const long unit = Hex4(m_pos + 2);
      if (unit < 0) return Fault("invalid \\u escape in a string", m_pos);
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        return Fault("unpaired surrogate in a \\u escape", m_pos);
      }
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        const bool escape_follows =
            m_pos + 7 < n && m_text[m_pos + 6] == '\\' && m_text[m_pos + 7] == 'u';
        const long low = escape_follows ? Hex4(m_pos + 8) : -1;
        if (low < 0xDC00 || low > 0xDFFF) return Fault("unpaired surrogate in a \\u escape", m_pos);
        m_pos += 12;
        continue;
      }
      m_pos += 6;
    }
  }

  // The value of four hex digits at `at`, or -1.
  long Hex4(std::size_t at) const {
    if (at + 4 > m_text.size()) return -1;
    long value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
      const int digit = HexValue(m_text[i]);
      if (digit < 0) return -1;
      value = value * 16 + digit;
    }
    return value;
  }

  // A number from m_pos: the grammar of RFC 8259, then the parser's range.
  std::optional<JsonFault> Number() {
    const std::size_t start = m_pos;
    const std::size_t n = m_text.size();
    auto digits = [&] {
      const std::size_t first = m_pos;
      while (m_pos < n && IsDigit(m_text[m_pos])) ++m_pos;
      return m_pos > first;
    };
    if (m_text[m_pos] == '-') ++m_pos;
    if (m_pos < n && m_text[m_pos] == '0') {
      ++m_pos;
    } else if (!digits()) {
      return Fault("invalid number", start);
    }
    if (m_pos < n && m_text[m_pos] == '.') {
      ++m_pos;
      if (!digits()) return Fault("invalid number (no digits after the point)", start);
    }
    if (m_pos < n && (m_text[m_pos] == 'e' || m_text[m_pos] == 'E')) {
      ++m_pos;
      if (m_pos < n && (m_text[m_pos] == '+' || m_text[m_pos] == '-')) ++m_pos;
      if (!digits()) return Fault("invalid number (no digits in the exponent)", start);
    }
    // The range is the parser's: an integer must fit 64 bits, any other
    // number a double. Ask the parser about the number alone.
    if (!ParserAccepts(m_text.substr(start, m_pos - start))) {
      return Fault("number out of the parser's range", start);
    }
    return std::nullopt;
  }

  std::string_view m_text;
  std::size_t m_pos = 0;
  std::string m_stack;  // '{' or '[' per open level
};

}  // namespace

std::optional<JsonFault> LocateJsonFault(std::string_view text) { return Locator(text).Run(); }

bool ParserAccepts(std::string_view text) {
  std::string utf8;
  Windows1252::AppendUtf8(utf8, text.data(), text.size());
  return DomAccepts(utf8);
}

}  // namespace detail

}  // namespace ORVA::Utility
