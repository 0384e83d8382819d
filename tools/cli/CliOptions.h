#pragma once

#include <string>
#include <variant>

namespace zeroconfig::cli {

// Which entries of a query's answer the tool keeps.
enum class Filter { All, Local, Remote };

struct QueryOptions {
  std::string service_type;
  Filter filter = Filter::All;
  bool json = false;
  // The bus time-out of the query, in milliseconds.
  int timeout_ms = 5000;
};

// zeroconfig announce: the node to announce (or the nodes file that lists
// several) and their TTL.
struct AnnounceOptions {
  std::string nodes_file;  // when given, the nodes to announce instead of the one below
  std::string service_type;
  std::string service_name;
  int port = 0;
  int ttl_seconds = 10;
  std::string host;  // this machine's host name unless given
  std::string address;
  std::string display;
  std::string message;  // JSON text
  int timeout_ms = 5000;
};

// The sub-command the command line names, with its options.
struct ConfirmCommand {};
struct TypesCommand {};
using Command = std::variant<QueryOptions, ConfirmCommand, TypesCommand, AnnounceOptions>;

// Reads the command line. Prints the help (status 0) or a usage error
// (status 2) itself and then gives the exit status instead of a command.
std::variant<Command, int> ParseCommandLine(int argc, const char* const* argv);

}  // namespace zeroconfig::cli
