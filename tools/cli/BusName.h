#pragma once

#include <string>

#include "CliOptions.h"

namespace zeroconfig::cli {

// The environment variable the library reads its bus endpoints from, and
// the endpoint it dials when that names none (see <zeroconfig/ZeroConfig.h>).
inline constexpr char kBusVariable[] = "ORVA_BUS_URL";
inline constexpr char kDefaultBus[] = "nats://127.0.0.1:53053";

// Environment when ORVA_BUS_URL names an endpoint, else Default.
BusSource BusSourceInEnvironment();

// The bus the library dials, fit for a message: a URL given may hold a
// password, so it is named, not shown ("the URL in ORVA_BUS_URL").
std::string BusName(BusSource source);

}  // namespace zeroconfig::cli
