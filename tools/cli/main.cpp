// zeroconfig: looks at the ZeroConfig service of the bus from a shell.

#include <type_traits>
#include <variant>

#include "Announce.h"
#include "CliOptions.h"
#include "Commands.h"
#include "WatchCommand.h"
#include "zeroconfig/Client.h"

using namespace zeroconfig::cli;

// Parsing comes first and yields either an exit status or a command, so help or a usage error ends
// the program before a client is built.
int main(int argc, char** argv) {
  const auto parsed = ParseCommandLine(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) return CheckOutput(*status);
  const CommandLine& line = std::get<CommandLine>(parsed);
  ORVA::ZeroConfig::Client client(ClientOptionsOf(line));
  // The client and the line are captured by reference; both outlive the visit, which runs the
  // command to its end and hands its status to CheckOutput.
  return CheckOutput(std::visit(
      [&client, &line](const auto& command) {
        using T = std::decay_t<decltype(command)>;
        // The lambda is instantiated for each command type, and `if constexpr` drops the calls
        // that would not compile for it. The last branch takes whatever type is not named above
        // it.
        if constexpr (std::is_same_v<T, QueryOptions>) {
          return RunQuery(client, command, line);
        } else if constexpr (std::is_same_v<T, AnnounceOptions>) {
          return RunAnnounce(client, command, line);
        } else if constexpr (std::is_same_v<T, WithdrawOptions>) {
          return RunWithdraw(client, command, line);
        } else if constexpr (std::is_same_v<T, WatchOptions>) {
          return RunWatch(client, command, line);
        } else if constexpr (std::is_same_v<T, ConfirmCommand>) {
          return RunConfirm(client, line);
        } else {
          return RunTypes(client, line);
        }
      },
      line.command));
}
