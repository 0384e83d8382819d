#include "CliOptions.h"

#include <CLI/CLI.hpp>

#include "Announce.h"
#include "CommandLine.h"
#include "servicebus/Client.h"

namespace zeroconfig::cli {

std::variant<Command, int> ParseCommandLine(int argc, const char* const* argv) {
  CLI::App app{"Looks at the ZeroConfig service of the bus: which nodes offer a service type.",
               "zeroconfig"};
  app.footer(
      "The bus is nats://127.0.0.1:53053 unless ORVA_BUS_URL names another (one NATS URL or a "
      "comma-separated list).\n"
      "Exit status of query: 0 nodes found, 1 none found (the reason on stderr), 2 usage error, "
      "3 the answer could not be decoded. Confirm exits with 1 when no bus took the command.\n"
      "Exit status of announce: 0 withdrawn after SIGINT or SIGTERM, 1 no bus or no service, "
      "2 usage error or unusable nodes file, 4 refused (the reason on stderr).\n"
      "Every command exits with 4 when its output could not be written.");
  app.require_subcommand(1);

  QueryOptions query;
  query.timeout_ms = ORVA::ServiceBus::Controller::Client::gDefMSTimeOut;
  bool local = false;
  bool remote = false;
  CLI::App* const query_command =
      app.add_subcommand("query", "print the nodes of SERVICE_TYPE as a table");
  query_command->add_option("SERVICE_TYPE", query.service_type, "the service type, e.g. orva,Kelvo")
      ->required();
  CLI::Option* const local_flag =
      query_command->add_flag("--local", local, "only the nodes the service marks local");
  query_command->add_flag("--remote", remote, "only the nodes the service marks remote")
      ->excludes(local_flag);
  query_command->add_flag("--json", query.json, "print a JSON array (UTF-8) instead of a table");
  query_command->add_option("--timeout", query.timeout_ms, "the bus time-out in milliseconds")
      ->type_name("MS")
      ->check(CLI::Range(1, 3600000))
      ->capture_default_str();
  CLI::App* const confirm_command =
      app.add_subcommand("confirm", "send the service the confirm command (it has no answer)");
  CLI::App* const types_command =
      app.add_subcommand("types", "list the names and values of the known service types");

  AnnounceOptions announce;
  announce.timeout_ms = query.timeout_ms;
  CLI::App* const announce_command = AddAnnounceCommand(app, announce);

  if (const auto status = tools::ParseOrExitStatus(app, argc, argv)) return *status;
  if (announce_command->parsed()) return Command(announce);
  if (confirm_command->parsed()) return Command(ConfirmCommand{});
  if (types_command->parsed()) return Command(TypesCommand{});
  query.filter = local ? Filter::Local : remote ? Filter::Remote : Filter::All;
  return Command(query);
}

}  // namespace zeroconfig::cli
