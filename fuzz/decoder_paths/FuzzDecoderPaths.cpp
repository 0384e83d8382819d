// Arbitrary bytes as the ZeroConfig service's answer, through both paths of
// the reply decoder: the direct path must do exactly what the tree path does
// on every input. Both start from the same list holding one entry; then
// either both throw the same kind of exception with the same message (a
// BSTParseError naming the same fault and offset, or a std::length_error),
// or both return the same count and leave lists with equal records, field
// by field.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/tree/BSTTree.h"
#include "zeroconfig/MessageToNodeList.h"
#include "zeroconfig/MessageToNodeListTree.h"

namespace {

using ORVA::DString;
using ORVA::Utility::BSTParseError;
using ORVA::ZeroConfig::MessageToNodeList;
using ORVA::ZeroConfig::MessageToNodeListTree;
using ORVA::ZeroConfig::ServiceNode;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_decoder_paths: %s\n", what);
  std::abort();
}

// What one path did: its count, or the kind and message of what it threw.
struct Outcome {
  std::int32_t count = -1;
  std::string thrown;  // "parse: <message>" or "length: <message>"
  std::vector<ServiceNode> list;
};

Outcome Run(std::int32_t (*decode)(const DString&, std::vector<ServiceNode>&),
            const DString& answer) {
  Outcome outcome;
  outcome.list.resize(1);
  outcome.list.front().HostName = "before";
  try {
    outcome.count = decode(answer, outcome.list);
  } catch (const BSTParseError& error) {
    outcome.thrown = "parse: " + std::string(error.what());
  } catch (const std::length_error& error) {
    outcome.thrown = "length: " + std::string(error.what());
  }
  return outcome;
}

bool Same(const ServiceNode& a, const ServiceNode& b) {
  return a.ServiceName == b.ServiceName && a.ServiceType == b.ServiceType &&
         a.DisplayText == b.DisplayText && a.HostName == b.HostName && a.IPAddress == b.IPAddress &&
         a.IsLocal == b.IsLocal && a.IsOnline == b.IsOnline && a.TCPPort == b.TCPPort &&
         a.JSON == b.JSON;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const DString answer(reinterpret_cast<const char*>(data), size);
  const Outcome direct = Run(&MessageToNodeList, answer);
  const Outcome tree = Run(&MessageToNodeListTree, answer);
  if (direct.thrown != tree.thrown) Fail("the paths threw differently");
  if (direct.count != tree.count) Fail("the paths counted differently");
  if (direct.list.size() != tree.list.size()) Fail("the paths left lists of different sizes");
  for (std::size_t i = 0; i < direct.list.size(); ++i) {
    if (!Same(direct.list[i], tree.list[i])) Fail("the paths made different records");
  }
  return 0;
}
