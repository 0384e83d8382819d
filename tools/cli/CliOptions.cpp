#include "CliOptions.h"

#include <CLI/CLI.hpp>

#include "Announce.h"
#include "CommandLine.h"
#include "servicebus/Client.h"

namespace zeroconfig::cli {
namespace {

// The --local and --remote flags of a command that lists nodes.
struct Selection {
  bool local = false;
  bool remote = false;
  Filter filter() const { return local ? Filter::Local : remote ? Filter::Remote : Filter::All; }
};

// The service type, the two flags and the time-out of a command that lists
// nodes.
void AddSelection(CLI::App& command, std::string& service_type, Selection& selection,
                  int& timeout_ms) {
  command.add_option("SERVICE_TYPE", service_type, "the service type, e.g. orva,Kelvo")->required();
  CLI::Option* const local_flag =
      command.add_flag("--local", selection.local, "only the nodes the service marks local");
  command.add_flag("--remote", selection.remote, "only the nodes the service marks remote")
      ->excludes(local_flag);
  command.add_option("--timeout", timeout_ms, "the bus time-out in milliseconds")
      ->type_name("MS")
      ->check(CLI::Range(1, 3600000))
      ->capture_default_str();
}

}  // namespace

std::variant<Command, int> ParseCommandLine(int argc, const char* const* argv) {
  CLI::App app{"Looks at the ZeroConfig service of the bus: which nodes offer a service type.",
               "zeroconfig"};
  app.footer(
      "The bus is nats://127.0.0.1:53053 unless ORVA_BUS_URL names another (one NATS URL or a "
      "comma-separated list).\n"
      "Exit status of query: 0 nodes found, 1 none found (the reason on stderr), 2 usage error, "
      "3 the answer could not be decoded. Confirm exits with 1 when no bus took the command.\n"
      "Exit status of announce: 0 withdrawn after SIGINT or SIGTERM, 1 no bus or no service, "
      "2 usage error, 4 refused (the reason on stderr).\n"
      "Exit status of watch: 0 after SIGINT or SIGTERM, 1 no bus or no service at the start, "
      "2 usage error.\n"
      "Every command exits with 4 when its output could not be written.");
  app.require_subcommand(1);

  QueryOptions query;
  query.timeout_ms = ORVA::ServiceBus::Controller::Client::gDefMSTimeOut;
  Selection query_selection;
  CLI::App* const query_command =
      app.add_subcommand("query", "print the nodes of SERVICE_TYPE as a table");
  AddSelection(*query_command, query.service_type, query_selection, query.timeout_ms);
  query_command->add_flag("--json", query.json, "print a JSON array (UTF-8) instead of a table");
  CLI::App* const confirm_command =
      app.add_subcommand("confirm", "send the service the confirm command (it has no answer)");
  CLI::App* const types_command =
      app.add_subcommand("types", "list the names and values of the known service types");

  AnnounceOptions announce;
  announce.timeout_ms = query.timeout_ms;
  CLI::App* const announce_command = AddAnnounceCommand(app, announce);
  WatchOptions watch;
  watch.timeout_ms = query.timeout_ms;
  Selection watch_selection;
  CLI::App* const watch_command = app.add_subcommand(
      "watch", "print the nodes of SERVICE_TYPE, then each change, until SIGINT or SIGTERM");
  AddSelection(*watch_command, watch.service_type, watch_selection, watch.timeout_ms);
  watch_command->add_flag("--json", watch.json, "one JSON object (UTF-8) a line");

  if (const auto status = tools::ParseOrExitStatus(app, argc, argv)) return *status;
  if (announce_command->parsed()) return Command(announce);
  if (watch_command->parsed()) {
    watch.filter = watch_selection.filter();
    return Command(watch);
  }
  if (confirm_command->parsed()) return Command(ConfirmCommand{});
  if (types_command->parsed()) return Command(TypesCommand{});
  query.filter = query_selection.filter();
  return Command(query);
}

}  // namespace zeroconfig::cli
