#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace zeroconfig::testing {

// A nodes file for the reference service with one local, online node of
// `type` per name; its host name is "<name>.example".
inline std::string NodesFile(const std::string& type, const std::vector<std::string>& names) {
  nlohmann::json nodes = nlohmann::json::array();
  for (const std::string& name : names) {
    nodes.push_back({{"ServiceName", name},
                     {"ServiceType", type},
                     {"DisplayText", ""},
                     {"HostName", name + ".example"},
                     {"IPAddress", "10.0.0.1"},
                     {"TCPPort", 7400},
                     {"IsLocal", true},
                     {"IsOnline", true},
                     {"Message", {{"Name", name}}}});
  }
  return nodes.dump(2);
}

// A nodes file for the reference service of the nodes "<prefix>-<i>" of
// `type` for i from `first` to `first + count - 1`, every even one local,
// each with its index as its Message: the large types of the tests and
// benchmarks of answers in parts.
inline std::string NumberedNodesFile(const std::string& type, const std::string& prefix,
                                     std::size_t first, std::size_t count) {
  nlohmann::json nodes = nlohmann::json::array();
  for (std::size_t i = first; i < first + count; ++i) {
    const std::string name = prefix + "-" + std::to_string(i);
    nodes.push_back({{"ServiceName", name},
                     {"ServiceType", type},
                     {"DisplayText", "Node " + std::to_string(i)},
                     {"HostName", name + ".example"},
                     {"IPAddress", "10.0.0.1"},
                     {"TCPPort", 7400},
                     {"IsLocal", i % 2 == 0},
                     {"IsOnline", true},
                     {"Message", {{"Index", i}}}});
  }
  return nodes.dump();
}

// How often `part` occurs in `text`, e.g. a line in a service's log.
inline std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Whether `line` of a service's log begins with the time stamp in UTC
// (RFC 3339, milliseconds) and the service's name.
inline bool IsStampedLogLine(const std::string& line) {
  // 'd' stands for a digit, every other character for itself.
  static constexpr std::string_view kForm = "dddd-dd-ddTdd:dd:dd.dddZ zeroconfig-service: ";
  if (line.size() < kForm.size()) return false;
  for (std::size_t i = 0; i < kForm.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (kForm[i] == 'd' ? !digit : line[i] != kForm[i]) return false;
  }
  return true;
}

// The lines of a service's log that are not stamped, as every line written
// to anything but the systemd journal must be.
inline std::vector<std::string> UnstampedLines(const std::string& log) {
  std::vector<std::string> unstamped;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (!IsStampedLogLine(line)) unstamped.push_back(line);
  }
  return unstamped;
}

}  // namespace zeroconfig::testing
