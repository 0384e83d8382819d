#pragma once

// The messages a watch reads from the service (see the watch subjects in
// protocol/BusProtocol.h), decoded as the answers to queries are.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zeroconfig/ServiceNode.h"

namespace ORVA::ZeroConfig {

// One change of a node, as an instance of the service told it.
struct WatchChange {
  std::string instance;
  std::uint64_t sequence = 0;
  std::uint64_t previous = 0;  // of the type's change before; 0: none remembered
  bool removed = false;        // the node is gone; `node` names it
  bool file = false;           // a node of the instance's nodes file
  ServiceNode node;
};

// The nodes of a type, as an instance of the service listed them after its
// change number `sequence`; the first `file_nodes` come from its nodes file.
// Or, when `refusal` is not empty, what the service's refusal to send them
// says (they would not fit in one bus message), and nothing else.
struct WatchSnapshot {
  std::string instance;
  std::uint64_t sequence = 0;
  std::size_t file_nodes = 0;
  std::vector<ServiceNode> nodes;
  std::string refusal;
};

// A beat: the instance is there, and its last change so far.
struct WatchBeat {
  std::string instance;
  std::uint64_t sequence = 0;
};

// Each is empty when `payload` is not such a message (not JSON, a member
// missing or of the wrong kind, a change of anything but one node).
std::optional<WatchChange> ReadWatchChange(std::string_view payload);
std::optional<WatchSnapshot> ReadWatchSnapshot(std::string_view payload);
std::optional<WatchBeat> ReadWatchBeat(std::string_view payload);

}  // namespace ORVA::ZeroConfig
