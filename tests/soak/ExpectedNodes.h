#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "zeroconfig/ServiceNode.h"

namespace zeroconfig::soak {

// The three queries of the library, told apart by which nodes they keep.
enum class Selection { All, Local, Remote };

// What the services of a soak run hold: the nodes of their nodes file, and
// the check that a query's result is exactly a selection of them.
//
// Every service type of the file must have local and remote nodes, so that
// each of the three queries finds nodes whenever a service answers: a result
// of none then always means that no answer came.
class ExpectedNodes {
 public:
  // Reads a nodes file (a JSON array of node objects as the service reads
  // them). Throws std::runtime_error naming the fault when the file cannot be
  // read or lacks local or remote nodes for one of its types.
  explicit ExpectedNodes(const std::filesystem::path& path);

  // The service types of the file, each once, in the order they first appear.
  const std::vector<std::string>& Types() const { return types_; }

  // Empty when `count` and `found` are what a query of `selection` for
  // `service_type`, into an empty list, may give: nothing (no answer), or
  // every selected node of the type, each once, with all its fields (in any
  // order). Otherwise a description of what is wrong.
  std::string Check(Selection selection, const std::string& service_type, std::int32_t count,
                    const std::vector<ORVA::ZeroConfig::ServiceNode>& found) const;

 private:
  // One node of the file as a query reports it; `message_json` is the
  // member "Message" as compact JSON text, `message_is_text` when it is a
  // string (reported as its text) and not another value (reported as JSON).
  struct Node {
    ORVA::ZeroConfig::ServiceNode record;
    bool message_is_text = false;
  };

  static bool Matches(const Node& expected, const ORVA::ZeroConfig::ServiceNode& found);

  std::vector<std::string> types_;
  std::map<std::string, std::vector<Node>> by_type_;
};

// The record's fields in one line, for a report.
std::string Describe(const ORVA::ZeroConfig::ServiceNode& node);

}  // namespace zeroconfig::soak
