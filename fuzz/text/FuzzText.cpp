// Arbitrary bytes through the conversions between the caller's UTF-8 and the
// code page, Windows-1252, both ways. Checked on every input (each taken up
// to its first NUL, as the conversions take it):
// - UTF-8 to Windows-1252 and back never crashes and always gives valid
//   UTF-8; for valid UTF-8 every character comes back as itself when the
//   code page holds it and as '?' otherwise (one byte per character);
// - Windows-1252 to UTF-8 gives valid UTF-8 of one character per byte, each
//   the byte's character, and converting that back gives the bytes again;
// - the code-page routines keep to their stated buffer sizes (an output
//   area of exactly the stated size, so that the sanitizer catches a write
//   past it), and converting in place gives what converting elsewhere does.
// The expected characters come from a table of this file's own.
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/DString.h"
#include "platform/text/Windows1252.h"
#include "zeroconfig/TextConversion.h"

namespace {

using ORVA::DString;
namespace Windows1252 = ORVA::Utility::Windows1252;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_text: %s\n", what);
  std::abort();
}

// The characters of the bytes 0x80 to 0x9F that differ from Latin-1.
struct Special {
  unsigned char byte;
  char32_t code_point;
};
constexpr Special kSpecials[] = {
    {0x80, 0x20AC}, {0x82, 0x201A}, {0x83, 0x0192}, {0x84, 0x201E}, {0x85, 0x2026}, {0x86, 0x2020},
    {0x87, 0x2021}, {0x88, 0x02C6}, {0x89, 0x2030}, {0x8A, 0x0160}, {0x8B, 0x2039}, {0x8C, 0x0152},
    {0x8E, 0x017D}, {0x91, 0x2018}, {0x92, 0x2019}, {0x93, 0x201C}, {0x94, 0x201D}, {0x95, 0x2022},
    {0x96, 0x2013}, {0x97, 0x2014}, {0x98, 0x02DC}, {0x99, 0x2122}, {0x9A, 0x0161}, {0x9B, 0x203A},
    {0x9C, 0x0153}, {0x9E, 0x017E}, {0x9F, 0x0178},
};

// The character of a Windows-1252 byte (the five undefined ones keep their
// number).
char32_t CharacterOf(unsigned char byte) {
  for (const Special& special : kSpecials) {
    if (special.byte == byte) return special.code_point;
  }
  return byte;
}

// Whether the code page holds the character.
bool InCodePage(char32_t code_point) {
  if (code_point < 0x80 || (code_point >= 0xA0 && code_point <= 0xFF)) return true;
  for (const Special& special : kSpecials) {
    if (special.code_point == code_point) return true;
  }
  return code_point == 0x81 || code_point == 0x8D || code_point == 0x8F || code_point == 0x90 ||
         code_point == 0x9D;
}

// The characters of valid UTF-8.
std::vector<char32_t> Characters(std::string_view text) {
  std::vector<char32_t> characters;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t code_point = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      code_point = (code_point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    characters.push_back(code_point);
    i += length;
  }
  return characters;
}

bool IsUtf8(std::string_view text) { return simdjson::validate_utf8(text.data(), text.size()); }

// The text the conversions take: the bytes up to the first NUL.
std::string_view UpToNul(std::string_view bytes) { return bytes.substr(0, bytes.find('\0')); }

void CheckFromUtf8(std::string_view bytes) {
  const std::string_view utf8 = UpToNul(bytes);
  const DString narrow = ORVA::ZeroConfig::StringToDString(bytes);
  if (narrow.size() > utf8.size()) Fail("the code-page text is longer than the UTF-8");
  const std::string back = ORVA::ZeroConfig::DStringToString(narrow);
  if (!IsUtf8(back)) Fail("UTF-8 to the code page and back is not UTF-8");
  if (!IsUtf8(utf8)) return;

  const std::vector<char32_t> sent = Characters(utf8);
  const std::vector<char32_t> received = Characters(back);
  if (narrow.size() != sent.size() || received.size() != sent.size()) {
    Fail("not one code-page byte per character");
  }
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (received[i] != (InCodePage(sent[i]) ? sent[i] : U'?')) {
      Fail("a character came back as another");
    }
  }
}

void CheckToUtf8(std::string_view bytes) {
  const std::string_view narrow = UpToNul(bytes);
  const std::string utf8 = ORVA::ZeroConfig::DStringToString(DString(bytes.data(), bytes.size()));
  if (ORVA::ZeroConfig::DStringToString(bytes.data(), bytes.size()) != utf8) {
    Fail("the two forms of DStringToString differ");
  }
  if (!IsUtf8(utf8)) Fail("the code page to UTF-8 is not UTF-8");
  const std::vector<char32_t> characters = Characters(utf8);
  if (characters.size() != narrow.size()) Fail("not one character per code-page byte");
  for (std::size_t i = 0; i < narrow.size(); ++i) {
    if (characters[i] != CharacterOf(static_cast<unsigned char>(narrow[i]))) {
      Fail("a byte became another character");
    }
  }
  const DString back = ORVA::ZeroConfig::StringToDString(utf8);
  if (std::string_view(back.data(), back.size()) != narrow) {
    Fail("the code page to UTF-8 and back differs");
  }
}

// The routines of the code page on all bytes (NUL included).
void CheckRoutines(std::string_view bytes) {
  const std::size_t utf8_length = Windows1252::Utf8Length(bytes.data(), bytes.size());
  const auto utf8 = std::make_unique<char[]>(utf8_length);
  const char* const utf8_end = Windows1252::ToUtf8(bytes.data(), bytes.size(), utf8.get());
  if (utf8_end != utf8.get() + utf8_length) Fail("ToUtf8 wrote other than Utf8Length bytes");
  std::string appended = "x";
  Windows1252::AppendUtf8(appended, bytes.data(), bytes.size());
  if (std::string_view(appended).substr(1) != std::string_view(utf8.get(), utf8_length)) {
    Fail("AppendUtf8 differs from ToUtf8");
  }

  const auto narrow = std::make_unique<char[]>(bytes.size());
  const char* const narrow_end = Windows1252::FromUtf8(bytes.data(), bytes.size(), narrow.get());
  std::string in_place(bytes);
  const char* const in_place_end =
      Windows1252::FromUtf8(in_place.data(), in_place.size(), in_place.data());
  const std::string_view elsewhere(narrow.get(),
                                   static_cast<std::size_t>(narrow_end - narrow.get()));
  if (std::string_view(in_place.data(), static_cast<std::size_t>(in_place_end - in_place.data())) !=
      elsewhere) {
    Fail("FromUtf8 in place differs");
  }

  const auto json = std::make_unique<char[]>(bytes.size() * 3);
  const char* const json_end = Windows1252::FromUtf8Json(bytes.data(), bytes.size(), json.get());
  const std::string_view json_text(json.get(), static_cast<std::size_t>(json_end - json.get()));
  if (IsUtf8(bytes)) {
    bool all_in_code_page = true;
    for (const char32_t c : Characters(bytes)) all_in_code_page = all_in_code_page && InCodePage(c);
    if (all_in_code_page && json_text != elsewhere) Fail("FromUtf8Json differs from FromUtf8");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CheckFromUtf8(bytes);
  CheckToUtf8(bytes);
  CheckRoutines(bytes);
  return 0;
}
