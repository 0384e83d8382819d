#pragma once

#include <cstdint>

// How the library speaks to the ZeroConfig service over the bus: its address,
// the bus client's construction values, the identity it sends under, and the
// message numbers. The command-line tool sends the same query to diagnose an
// empty result, so it shares these.
namespace ORVA::ZeroConfig {

// The ZeroConfig service's address on the bus.
constexpr char BUSID_ZeroConfig[] = "ZeroConfig";

// The bus client's construction values and the identity the library sends under.
constexpr int kBusPort = 53053;
constexpr int kBusInstance = 1;
constexpr char kSourceID[] = "ZC.Client";

// The query (answered) and the confirm command (unanswered).
constexpr unsigned long kQueryMessage = 7094;
constexpr unsigned long kConfirmMessage = 5110;
constexpr std::uint32_t kConfirmCommand = 7520;

}  // namespace ORVA::ZeroConfig
