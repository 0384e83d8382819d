#pragma once

#include <string>

#include "CliOptions.h"
#include "servicebus/Client.h"
#include "zeroconfig/QueryExchange.h"

namespace zeroconfig::cli {

// Why a query found no nodes, told from its own send and answer: no bus at
// the URL, no ZeroConfig peer on the bus, no answer within the time-out, or
// a peer that knows no such nodes.
std::string WhyNoNodes(const QueryOptions& query, const ORVA::ZeroConfig::QueryAnswer& answer);

// Why the confirm command did not reach the bus, from the outcome of its send.
std::string WhyNotSent(ORVA::ServiceBus::Controller::SendStatus status, int timeout_ms);

}  // namespace zeroconfig::cli
