// zeroconfig: looks at the ZeroConfig service of the bus from a shell.

#include <type_traits>
#include <variant>

#include "Announce.h"
#include "CliOptions.h"
#include "Commands.h"
#include "WatchCommand.h"
#include "servicebus/Client.h"

using namespace zeroconfig::cli;

int main(int argc, char** argv) {
  const auto parsed = ParseCommandLine(argc, argv);
  // An int means that there is no command to run. Its status passes through CheckOutput as well,
  // so text that could not be written changes it here too.
  if (const int* status = std::get_if<int>(&parsed)) return CheckOutput(*status);
  const CommandLine& line = std::get<CommandLine>(parsed);
  // Set before the command runs, so that its first request already finds the time-out that the
  // messages quote from line.timeout_ms.
  ORVA::ServiceBus::Controller::Client::gDefMSTimeOut = line.timeout_ms;
  ORVA::ServiceBus::Controller::Client::gProgramName = ProgramName(line.command);
  return CheckOutput(std::visit(
      [&line](const auto& command) {
        using T = std::decay_t<decltype(command)>;
        // Each branch is compiled only for its own type, which lets the calls take different
        // options. The last else takes whatever is left, so a new command type without a branch
        // would run RunTypes.
        if constexpr (std::is_same_v<T, QueryOptions>) {
          return RunQuery(command, line);
        } else if constexpr (std::is_same_v<T, AnnounceOptions>) {
          return RunAnnounce(command, line);
        } else if constexpr (std::is_same_v<T, WithdrawOptions>) {
          return RunWithdraw(command, line);
        } else if constexpr (std::is_same_v<T, WatchOptions>) {
          return RunWatch(command, line);
        } else if constexpr (std::is_same_v<T, ConfirmCommand>) {
          return RunConfirm(line);
        } else {
          return RunTypes(line);
        }
      },
      line.command));
}
