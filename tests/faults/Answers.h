#pragma once

// Made-up answers of the ZeroConfig service, shared by the fault tests and
// their peer program, together with the records the library must make of
// them.

#include <cstddef>
#include <string>
#include <vector>

#include "zeroconfig/ServiceNode.h"

namespace zeroconfig::testing {

using ORVA::ZeroConfig::ServiceNode;

// Node `index` of a made-up service: named "<prefix>-<index>", local when
// the index is even, its texts plain ASCII.
ServiceNode MadeNode(const std::string& prefix, std::size_t index);

// The answer that reports `nodes` (texts without characters that JSON
// escapes), its port as text the way the service sends it.
std::string AnswerOf(const std::vector<ServiceNode>& nodes);

// The nodes MadeNode(prefix, 0 ...) of an answer of about `bytes` bytes.
std::vector<ServiceNode> NodesFilling(const std::string& prefix, std::size_t bytes);

// One node whose "Message" is a string of `bytes` bytes.
std::vector<ServiceNode> OneNodeWithMessageOf(std::size_t bytes);

// An answer whose node list is `levels` arrays nested in each other.
std::string NestedArraysAnswer(std::size_t levels);

// `levels` objects nested in each other, as compact JSON text.
std::string NestedObjects(std::size_t levels);

// An answer of one node named "deep" whose "Message" is NestedObjects(levels).
std::string NestedObjectsAnswer(std::size_t levels);

// The answer named by the peer program's arguments `kind` and `size`:
// "nodes" (size nodes "node-<i>"), "large-nodes" and "large-message" (about
// size bytes), "deep-arrays" and "deep-objects" (size levels). Throws
// std::invalid_argument for another kind.
std::string MadeAnswer(const std::string& kind, std::size_t size);

}  // namespace zeroconfig::testing
