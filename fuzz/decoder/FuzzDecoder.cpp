// Arbitrary bytes as the ZeroConfig service's answer, through the decoder into
// a caller's list. The decoder may throw the documented exception, and must
// never crash, hang or leak. Checked on every input:
// - the fault locator agrees with simdjson on whether the text is valid JSON
//   (it names the fault and the offset of what simdjson rejects);
// - of a valid text, the tree's text of the root is simdjson's reading of
//   it: for an array, an object, a number or a boolean simdjson's minified
//   text, for a string its decoded value, for null nothing. simdjson reads
//   the answer's UTF-8 form; what it gives is converted back to Windows-1252
//   for the comparison (a character the code page lacks: '?' in a string's
//   value, as the tree's reads do);
// - an invalid text throws BSTParseError with that offset (within the text)
//   and leaves the list as it was;
// - a valid text appends records, returns the whole list's count, keeps the
//   entry that was there before, and every text field is valid UTF-8.
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/Windows1252.h"
#include "platform/tree/BSTTree.h"
#include "zeroconfig/MessageToNodeList.h"

namespace {

using ORVA::DString;
using ORVA::Utility::BSTJSON;
using ORVA::Utility::BSTParseError;
namespace Windows1252 = ORVA::Utility::Windows1252;
using ORVA::ZeroConfig::MessageToNodeList;
using ORVA::ZeroConfig::ServiceNode;
namespace detail = ORVA::Utility::detail;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_decoder: %s\n", what);
  std::abort();
}

bool IsUtf8(const std::string& text) { return simdjson::validate_utf8(text.data(), text.size()); }

std::string Utf8(std::string_view windows1252) {
  std::string utf8;
  Windows1252::AppendUtf8(utf8, windows1252.data(), windows1252.size());
  return utf8;
}

std::string Windows1252Of(std::string_view utf8) {
  std::string text(utf8.size(), '\0');
  text.resize(static_cast<std::size_t>(
      Windows1252::FromUtf8(utf8.data(), utf8.size(), text.data()) - text.data()));
  return text;
}

// simdjson's reading of the root of the valid text, as the tree gives it.
std::string SimdjsonRootText(std::string_view text) {
  const std::string utf8 = Utf8(text);
  const std::size_t first = utf8.find_first_not_of(" \t\r\n");
  if (utf8[first] == 'n') return {};  // null
  if (utf8[first] == '"') {
    simdjson::dom::parser parser;
    std::string_view value;
    if (parser.parse(utf8).get_string().get(value) != simdjson::SUCCESS) Fail("no root string");
    return Windows1252Of(value);
  }
  std::string minified(utf8.size(), '\0');
  std::size_t length = 0;
  if (simdjson::minify(utf8.data(), utf8.size(), minified.data(), length) != simdjson::SUCCESS) {
    Fail("simdjson cannot minify a text it accepts");
  }
  return Windows1252Of(std::string_view(minified.data(), length));
}

void CheckRootText(std::string_view text) {
  const DString ours = BSTJSON::FromString(DString(text.data(), text.size())).Text();
  if (std::string_view(ours.data(), ours.size()) != SimdjsonRootText(text)) {
    Fail("the tree's text of the root differs from simdjson's");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool accepted = detail::ParserAccepts(text);
  const auto fault = detail::LocateJsonFault(text);
  if (accepted == fault.has_value()) {
    Fail(accepted ? "the locator found a fault in a text simdjson accepts"
                  : "the locator found no fault in a text simdjson rejects");
  }

  if (accepted) CheckRootText(text);

  std::vector<ServiceNode> list(1);
  list.front().HostName = "before";
  try {
    const std::int32_t count = MessageToNodeList(DString(text.data(), text.size()), list);
    if (!accepted) Fail("an invalid text was decoded");
    if (count < 1 || static_cast<std::size_t>(count) != list.size()) Fail("wrong count");
    if (list.front().HostName != "before") Fail("an entry from before changed");
    for (const ServiceNode& node : list) {
      for (const std::string* field : {&node.ServiceName, &node.ServiceType, &node.DisplayText,
                                       &node.HostName, &node.IPAddress, &node.JSON}) {
        if (!IsUtf8(*field)) Fail("a text field is not UTF-8");
      }
    }
  } catch (const BSTParseError& error) {
    if (accepted) Fail("a valid text threw");
    if (error.Offset() > size || error.Offset() != fault->offset) Fail("wrong offset");
    if (list.size() != 1 || list.front().HostName != "before") Fail("the list changed");
  }
  return 0;
}
