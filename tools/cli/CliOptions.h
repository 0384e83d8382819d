#pragma once

#include <string>
#include <variant>

#include "zeroconfig/Client.h"

namespace zeroconfig::cli {

// Which entries of a query's answer the tool keeps.
enum class Filter { All, Local, Remote };

// How the tool prints the nodes it found.
enum class Format {
  Table,     // aligned columns under a header, for people
  Json,      // a JSON array of node objects
  Parsable,  // one node a line, fields separated by ';', no header, for scripts
};

struct QueryOptions {
  std::string service_type;
  Filter filter = Filter::All;
  Format format = Format::Table;
};

// zeroconfig announce: the node to announce (or the nodes file that lists
// several) and their TTL.
struct AnnounceOptions {
  std::string nodes_file;  // when given, its nodes instead of the one below
  std::string service_type;
  std::string service_name;
  int port = 0;
  int ttl_seconds = 10;
  std::string host;  // this machine's host name unless given
  std::string address;
  std::string display;
  std::string message;  // JSON text
};

// zeroconfig withdraw: the announced node to remove.
struct WithdrawOptions {
  std::string service_type;
  std::string service_name;
};

// zeroconfig watch: the type and which of its nodes to follow.
struct WatchOptions {
  std::string service_type;
  Filter filter = Filter::All;
  bool json = false;
};

struct ConfirmCommand {};
struct TypesCommand {};

// The sub-command the command line names, with its options.
using Command = std::variant<QueryOptions, ConfirmCommand, TypesCommand, AnnounceOptions,
                             WithdrawOptions, WatchOptions>;

// Where the bus address comes from, for the messages that name the bus
// without showing a URL, which may hold a password.
enum class BusSource { Default, Environment, Option };

// A command line read: the command, the bus time-out of its requests in
// milliseconds, the URLs --bus gave (empty: the client reads ORVA_BUS_URL)
// and where its bus address came from.
struct CommandLine {
  Command command;
  int timeout_ms = 5000;
  std::string bus_urls;
  BusSource bus = BusSource::Default;
};

// Reads the command line. Prints the help or the version (status 0) or a
// usage error (status 2) itself and then gives the exit status instead of
// a command line. A --bus option is put into ORVA_BUS_URL, where the
// library reads its endpoints, so call this before anything else.
std::variant<CommandLine, int> ParseCommandLine(int argc, const char* const* argv);

// The tool with `command`'s name ("zeroconfig query", "zeroconfig watch",
// ...); a string of the program's lifetime.
const char* ProgramName(const Command& command);

// The options of the tool's client: the line's bus and time-out, and a connection
// the bus shows under the command and the process's id
// ("ZC.Client zeroconfig query[4242]").
ORVA::ZeroConfig::ClientOptions ClientOptionsOf(const CommandLine& line);

}  // namespace zeroconfig::cli
