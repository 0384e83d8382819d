#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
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

// How often `part` occurs in `text`, e.g. a line in a service's log.
inline std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The lines of a service's log that do not begin with the time stamp in
// UTC (RFC 3339, milliseconds) and the service's name, as every line written
// to anything but the systemd journal must.
inline std::vector<std::string> UnstampedLines(const std::string& log) {
  static const std::regex stamped(
      R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z zeroconfig-service: .*)");
  std::vector<std::string> unstamped;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (!std::regex_match(line, stamped)) unstamped.push_back(line);
  }
  return unstamped;
}

}  // namespace zeroconfig::testing
