// Arbitrary bytes as the ZeroConfig service's answer, through the decoder into
// a caller's list. The decoder may throw the documented exception, and must
// never crash, hang or leak. Checked on every input:
// - the fault locator agrees with simdjson on whether the text is valid JSON
//   (it names the fault and the offset of what simdjson rejects);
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

#include "platform/tree/BSTTree.h"
#include "zeroconfig/MessageToNodeList.h"

namespace {

using ORVA::Utility::BSTParseError;
using ORVA::ZeroConfig::MessageToNodeList;
using ORVA::ZeroConfig::ServiceNode;
namespace detail = ORVA::Utility::detail;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_decoder: %s\n", what);
  std::abort();
}

bool IsUtf8(const std::string& text) { return simdjson::validate_utf8(text.data(), text.size()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool accepted = detail::ParserAccepts(text);
  const auto fault = detail::LocateJsonFault(text);
  if (accepted == fault.has_value()) {
    Fail(accepted ? "the locator found a fault in a text simdjson accepts"
                  : "the locator found no fault in a text simdjson rejects");
  }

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
