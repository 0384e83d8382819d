// Arbitrary bytes as the caller's service type, through the conversion to
// the code page and the request writer, as a query writes its request.
// Checked on every input:
// - the request has the query's frame: "{" CRLF "  \"ServiceType\" : \"",
//   the value, "\"" CRLF "}";
// - read as JSON (its bytes as Latin-1, so that every byte stays one
//   character), it is an object of exactly one member, "ServiceType", whose
//   text is exactly the converted value. The control bytes that the escaping
//   lets through unchanged (it has short escapes for five of them only) are
//   not JSON; they are set aside by writing them as \u00XX escapes before
//   reading.
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "json/FastJsonEncoder.h"
#include "platform/text/DString.h"
#include "zeroconfig/TextConversion.h"

namespace {

using ORVA::DString;
using ORVA::FastJsonEncoder;

constexpr std::string_view kHead = "{\r\n  \"ServiceType\" : \"";
constexpr std::string_view kTail = "\"\r\n}";

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_request: %s\n", what);
  std::abort();
}

// A control byte that ESC_JSON passes unchanged.
bool IsPassedControl(unsigned char byte) {
  return byte >= 1 && byte < 0x20 && byte != '\b' && byte != '\t' && byte != '\n' && byte != '\f' &&
         byte != '\r';
}

// Latin-1 to UTF-8, with the passed control bytes written as escapes when
// `set_aside`.
std::string Latin1ToUtf8(std::string_view bytes, bool set_aside) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (set_aside && IsPassedControl(byte)) {
      char escape[7];
      std::snprintf(escape, sizeof escape, "\\u%04X", byte);
      text += escape;
    } else if (byte < 0x80) {
      text += c;
    } else {
      text += static_cast<char>(0xC0 | (byte >> 6));
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const DString value = ORVA::ZeroConfig::StringToDString(input);
  if (std::memchr(value.data(), '\0', value.size()) != nullptr) Fail("the value holds a NUL");

  FastJsonEncoder<DString> encoder;
  encoder.Set("ServiceType", value);
  const DString rendered = encoder.ToString();
  const std::string_view request(rendered.data(), rendered.size());
  if (request.size() < kHead.size() + kTail.size() || request.substr(0, kHead.size()) != kHead ||
      request.substr(request.size() - kTail.size()) != kTail) {
    Fail("the request lacks the query's frame");
  }

  static simdjson::dom::parser parser;
  const simdjson::padded_string json(Latin1ToUtf8(request, true));
  simdjson::dom::object object;
  if (parser.parse(json).get_object().get(object) != simdjson::SUCCESS) {
    Fail("the request is not a JSON object");
  }
  if (object.size() != 1) Fail("the request has more than one member");
  const simdjson::dom::key_value_pair member = *object.begin();
  if (member.key != "ServiceType") Fail("the member is not ServiceType");
  std::string_view text;
  if (member.value.get_string().get(text) != simdjson::SUCCESS) Fail("the value is no string");
  if (text != Latin1ToUtf8(std::string_view(value.data(), value.size()), false)) {
    Fail("the value read back differs from the converted value");
  }
  return 0;
}
