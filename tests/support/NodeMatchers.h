#pragma once

// Comparing and printing records in tests.
//
// A record in the caller's list is whole when each of its nine fields holds
// what one node of the answer gives for that field: the texts of its text
// members (the display text falling back on the host name), the integer of
// its port text and its two flags, with the defaults (empty text, 0, false)
// for members the node lacks. A record with only some of its fields set, or
// with fields of two nodes, is not. The tests compare the whole list with
// the records the caller had followed by the whole records expected of the
// answer.

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "zeroconfig/ServiceNode.h"

namespace ORVA::ZeroConfig {

inline bool operator==(const ServiceNode& a, const ServiceNode& b) {
  return a.ServiceName == b.ServiceName && a.ServiceType == b.ServiceType &&
         a.DisplayText == b.DisplayText && a.HostName == b.HostName && a.IPAddress == b.IPAddress &&
         a.IsLocal == b.IsLocal && a.IsOnline == b.IsOnline && a.TCPPort == b.TCPPort &&
         a.JSON == b.JSON;
}

// gtest's printer for failure messages; long texts are cut.
inline void PrintTo(const ServiceNode& node, std::ostream* out) {
  const auto text = [](const std::string& value) {
    return ::testing::PrintToString(value.size() > 80 ? value.substr(0, 80) + "..." : value);
  };
  *out << "{" << text(node.ServiceName) << ", " << text(node.ServiceType) << ", "
       << text(node.DisplayText) << ", " << text(node.HostName) << ", " << text(node.IPAddress)
       << ", local " << node.IsLocal << ", online " << node.IsOnline << ", port " << node.TCPPort
       << ", " << text(node.JSON) << "}";
}

}  // namespace ORVA::ZeroConfig
