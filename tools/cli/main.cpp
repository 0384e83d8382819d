// zeroconfig: looks at the ZeroConfig service of the bus from a shell.

#include <variant>

#include "Announce.h"
#include "CliOptions.h"
#include "Commands.h"
#include "WatchCommand.h"

using namespace zeroconfig::cli;

int main(int argc, char** argv) {
  const auto parsed = ParseCommandLine(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) return CheckOutput(*status);
  return CheckOutput(std::visit(
      [](const auto& command) {
        using T = std::decay_t<decltype(command)>;
        if constexpr (std::is_same_v<T, QueryOptions>) {
          return RunQuery(command);
        } else if constexpr (std::is_same_v<T, AnnounceOptions>) {
          return RunAnnounce(command);
        } else if constexpr (std::is_same_v<T, WatchOptions>) {
          return RunWatch(command);
        } else if constexpr (std::is_same_v<T, ConfirmCommand>) {
          return RunConfirm();
        } else {
          return RunTypes();
        }
      },
      std::get<Command>(parsed)));
}
