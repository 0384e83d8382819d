#pragma once

// The reply decoder's tree path: the answer read through the general tree,
// node by node, member by member. It is the reference the direct path
// (MessageToNodeList.h) is held to: the tests and the differential fuzzer
// run both on the same answers and compare records, counts and faults.
// Internal linkage, as the direct path.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

#include "iterator/Iterator.h"
#include "platform/text/DString.h"
#include "platform/tree/BSTTree.h"
#include "protocol/MessageShapes.h"
#include "zeroconfig/ServiceNode.h"
#include "zeroconfig/TextConversion.h"

namespace ORVA::ZeroConfig {
namespace {

// Appends one record per node under kNodeListPath of the JSON answer
// `from` to `arNode` and returns the number of entries in the whole list:
// what MessageToNodeList does, the slow way.
//
// Throws ORVA::Utility::BSTParseError (a std::exception) when `from` is not
// valid JSON, and std::length_error (from ToList) when its node list has more
// than BSTTree::kMaxListSize (1,000,000) entries, both before anything is
// appended: an answer can come from any client of the bus, and the records of
// a list of bare elements would cost about a hundred times its size. Nothing
// is caught: a record being filled when an exception passes stays in the list
// with the fields set so far.
[[maybe_unused]] std::int32_t MessageToNodeListTree(const DString& from,
                                                    std::vector<ServiceNode>& arNode) {
  using ORVA::Utility::BSTJSON;
  using ORVA::Utility::BSTTree;

  // 1. A local copy of the answer, parsed; the copy goes as soon as the tree
  //    stands (the tree keeps its own text), so that a large answer is not
  //    held twice while the records are made.
  const BSTTree tree = [&from] {
    const DString message(from);
    return BSTJSON::FromString(message);
  }();

  // 2. The node trees.
  std::list<BSTTree> arTree = tree.Into(kNodeListPath, 0).ToList();

  // Room for the new records at once (the list's own growth otherwise moves
  // every record several times on a large answer).
  const std::size_t needed = arNode.size() + arTree.size();
  if (needed > arNode.capacity()) arNode.reserve(std::max(needed, 2 * arNode.capacity()));

  // 3. One record per node tree, in the order of the list.
  for (auto it = Iterator::From(arTree); !it.IsEmpty(); it.Next()) {
    const BSTTree& node = *it.current;

    // 3.1 The texts, in this order.
    const DString strServiceName = node[kServiceNameMember];
    const DString strServiceType = node[kServiceTypeMember];
    const DString strHostName = node[kHostNameMember];
    DString strDisplayText = node[kDisplayTextMember];
    const DString strIPAddress = node[kIPAddressMember];
    const DString strTCPPort = node[kTCPPortMember];
    const DString strMessage = node[kMessageMember];

    // 3.2 The display text falls back on the host name.
    if (strDisplayText.IsEmpty()) strDisplayText = strHostName;

    // 3.3 The record joins the list before any field is set.
    arNode.emplace_back();
    ServiceNode& record = arNode.back();

    // 3.4 - 3.6 The fields.
    record.ServiceName = DStringToString(strServiceName);
    record.ServiceType = DStringToString(strServiceType);
    record.HostName = DStringToString(strHostName);
    record.DisplayText = DStringToString(strDisplayText);
    record.IPAddress = DStringToString(strIPAddress);
    record.TCPPort = strTCPPort.Int();
    record.IsLocal = node[kIsLocalMember];
    record.IsOnline = node[kIsOnlineMember];
    record.JSON = DStringToString(strMessage);
  }

  // 4. The count of the whole list.
  return static_cast<std::int32_t>(arNode.size());
}

}  // namespace
}  // namespace ORVA::ZeroConfig
