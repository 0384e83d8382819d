/*
 * Turns the arguments into a CommandLine: CLI11 sub-commands are declared, the parse fills plain
 * structs through references, and the options of the command that was named go into the variant.
 * Those structs are locals of ParseCommandLine, so declaring, parsing and copying all happen
 * within one call. The result then feeds ClientOptionsOf, which carries the bus, the time-out and
 * the name from ProgramName to the client. Help, version and usage errors end the path early with
 * an exit status.
 */
#include "CliOptions.h"

#include <stdlib.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdlib>
#include <iostream>

#include "Announce.h"
#include "BusName.h"
#include "CommandLine.h"
#include "protocol/BusProtocol.h"
#include "servicebus/Client.h"

namespace zeroconfig::cli {
namespace {

// Where the tool finds the bus, as every help text says it.
std::string BusText() {
  return "The bus is " + std::string(kDefaultBus) +
         " unless --bus or ORVA_BUS_URL names another (one NATS URL or a comma-separated list).";
}

// The option is bound to the caller's variable, which has to outlive the parse. The value it holds
// at this call becomes the default shown in the help.
void AddTimeoutOption(CLI::App& command, int& timeout_ms) {
  command.add_option("--timeout", timeout_ms, "the bus time-out in milliseconds, 1 to 3600000")
      ->type_name("MS")
      ->check(tools::InRange(1, 3600000))
      ->capture_default_str();
}

// The service type and the --local and --remote flags of a command that
// lists nodes.
void AddSelection(CLI::App& command, std::string& service_type, Filter& filter) {
  command.add_option("SERVICE_TYPE", service_type, "the service type, e.g. orva,Kelvo")->required();
  CLI::Option* const local = command.add_flag_callback(
      "--local", [&filter] { filter = Filter::Local; }, "only the nodes the service marks local");
  // Excluding --local makes the pair a usage error; without it both callbacks would write the same
  // filter and one flag would be silently lost.
  command
      .add_flag_callback(
          "--remote", [&filter] { filter = Filter::Remote; },
          "only the nodes the service marks remote")
      ->excludes(local);
}

CLI::App* AddQueryCommand(CLI::App& app, QueryOptions& query, Filter& filter) {
  CLI::App* const command = app.add_subcommand("query", "print the nodes of SERVICE_TYPE");
  AddSelection(*command, query.service_type, filter);
  CLI::Option* const json = command->add_flag_callback(
      "--json", [&query] { query.format = Format::Json; },
      "print a JSON array (UTF-8) instead of a table; Message as JSON when it holds JSON");
  command
      ->add_flag_callback(
          "-p,--parsable", [&query] { query.format = Format::Parsable; },
          "print one node a line without a header, its fields separated by ';' (a ';' or '\\' "
          "in a field escaped by '\\', each byte of a control character or of broken UTF-8 as "
          "\\DDD in decimal): name, type, display text, host, address, port, local, online "
          "(yes or no), Message")
      ->excludes(json);
  return command;
}

CLI::App* AddWithdrawCommand(CLI::App& app, WithdrawOptions& withdraw) {
  CLI::App* const command = app.add_subcommand(
      "withdraw",
      "remove an announced node that is offline (its announcer stopped renewing it); an online "
      "node is withdrawn by its announcer");
  // Positional arguments are taken in the order they are added, so the type has to be declared
  // before the name.
  command->add_option("SERVICE_TYPE", withdraw.service_type, "the node's service type")->required();
  command->add_option("SERVICE_NAME", withdraw.service_name, "the node's name")->required();
  return command;
}

CLI::App* AddWatchCommand(CLI::App& app, WatchOptions& watch) {
  CLI::App* const command = app.add_subcommand(
      "watch", "print the nodes of SERVICE_TYPE, then each change, until SIGINT or SIGTERM");
  AddSelection(*command, watch.service_type, watch.filter);
  command->add_flag("--json", watch.json,
                    "one JSON object (UTF-8) a line: {\"event\":...,\"node\":{...}}");
  command->footer(
      "Each line begins with the event: present (a node there when the watch began), in-sync "
      "(every node of the type has been shown; changes follow), added, changed (any field), "
      "online (renewed after its TTL had passed), offline (its TTL passed without renewal), "
      "removed (withdrawn, expired or gone from the nodes file), lost-sync (the bus or the "
      "service was lost; once back, the differences follow as events, then in-sync; or the "
      "service refused to send the nodes, more than one bus message holds, and the reason "
      "follows), refused (the bus refused the watch, which ends). The node follows as query "
      "shows it: name, type, display text, host, address, port, local, online. With --json "
      "each line is {\"event\":\"added\",\"node\":{...}}, the node as query --json gives it, "
      "or {\"event\":\"in-sync\"}, {\"event\":\"lost-sync\"} (with a \"reason\" for a refused "
      "sync) and {\"event\":\"refused\"} alone.\n" +
      BusText());
  return command;
}

}  // namespace

std::variant<CommandLine, int> ParseCommandLine(int argc, const char* const* argv) {
  CLI::App app{"Looks at the ZeroConfig service of the bus: which nodes offer a service type.",
               "zeroconfig"};
  app.footer(BusText() + "\nThe exit statuses, the environment and examples are in zeroconfig(1).");
  app.set_version_flag("--version", std::string("zeroconfig ") + ZEROCONFIG_VERSION);
  // Exactly one sub-command must be named. The fallthrough setting has to precede the
  // add_subcommand calls, as CLI11 hands it to a sub-command when that is created; it lets --bus
  // stand after "query".
  app.require_subcommand(1);
  // The options of the tool itself may also follow the sub-command.
  app.fallthrough();

  CommandLine line;
  // Replaces the 5000 of the struct with the library's own default, and has to do so before the
  // loop that calls AddTimeoutOption.
  line.timeout_ms = ORVA::ServiceBus::Controller::Client::gDefMSTimeOut;
  app.add_option("--bus", line.bus_urls, "the bus: a NATS URL or a comma-separated list")
      ->type_name("URL");

  QueryOptions query;
  Filter filter = Filter::All;
  CLI::App* const query_command = AddQueryCommand(app, query, filter);
  CLI::App* const confirm_command =
      app.add_subcommand("confirm", "send the service the confirm command (it has no answer)");
  CLI::App* const types_command = app.add_subcommand(
      "types",
      "list the service types the service knows with their node counts (the built-in "
      "identifiers when it does not answer)");
  AnnounceOptions announce;
  CLI::App* const announce_command = AddAnnounceCommand(app, announce);
  WithdrawOptions withdraw;
  CLI::App* const withdraw_command = AddWithdrawCommand(app, withdraw);
  WatchOptions watch;
  CLI::App* const watch_command = AddWatchCommand(app, watch);
  // All six commands write the one line.timeout_ms, which is no conflict because only one of them
  // can be named in a run.
  for (CLI::App* const command : {query_command, confirm_command, types_command, announce_command,
                                  withdraw_command, watch_command}) {
    AddTimeoutOption(*command, line.timeout_ms);
  }

  if (const auto status = tools::ParseOrExitStatus(app, argc, argv)) return *status;
  // Decided by the text, not by whether the option was given, so an empty --bus value counts as
  // none. The source only names the bus in messages; the URLs themselves travel in line.bus_urls.
  if (!line.bus_urls.empty()) {
    line.bus = BusSource::Option;
  } else {
    line.bus = BusSourceInEnvironment();
  }
  // The structs are copied because they end with this function. If no branch matched, the command
  // would stay a default QueryOptions, the variant's first alternative, so a new sub-command needs
  // a branch here.
  if (announce_command->parsed()) {
    line.command = announce;
  } else if (withdraw_command->parsed()) {
    line.command = withdraw;
  } else if (watch_command->parsed()) {
    line.command = watch;
  } else if (confirm_command->parsed()) {
    line.command = ConfirmCommand{};
  } else if (types_command->parsed()) {
    line.command = TypesCommand{};
  } else if (query_command->parsed()) {
    // The query's flags write the separate local filter, unlike those of watch, which write
    // watch.filter directly. Without this copy --local and --remote would not affect the query.
    query.filter = filter;
    line.command = query;
  }
  return line;
}

// Picks the name by overload, one for each alternative of Command, so a command added to the
// variant without a name here fails to compile.
const char* ProgramName(const Command& command) {
  struct NameOf {
    const char* operator()(const QueryOptions&) const { return "zeroconfig query"; }
    const char* operator()(const ConfirmCommand&) const { return "zeroconfig confirm"; }
    const char* operator()(const TypesCommand&) const { return "zeroconfig types"; }
    const char* operator()(const AnnounceOptions&) const { return "zeroconfig announce"; }
    const char* operator()(const WithdrawOptions&) const { return "zeroconfig withdraw"; }
    const char* operator()(const WatchOptions&) const { return "zeroconfig watch"; }
  };
  return std::visit(NameOf{}, command);
}

ORVA::ZeroConfig::ClientOptions ClientOptionsOf(const CommandLine& line) {
  ORVA::ZeroConfig::ClientOptions options;
  options.Urls = line.bus_urls;
  options.Timeout = std::chrono::milliseconds(line.timeout_ms);
  options.Name = std::string(ORVA::ZeroConfig::kSourceID) + " " + ProgramName(line.command) + "[" +
                 std::to_string(getpid()) + "]";
  return options;
}

}  // namespace zeroconfig::cli
