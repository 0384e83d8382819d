// Query with a two-node answer beside the floor of the bus: a bare nats.c
// connect + request + close with the same subject, header and payload,
// answered by the same responder. Also QueryLocal over large lists.
//
// The benchmark starts its own nats-server on a free loopback port.
#include <benchmark/benchmark.h>
#include <nats/nats.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/NatsServer.h"
#include "support/Responder.h"
#include "zeroconfig/ZeroConfig.h"

namespace {

using ORVA::ZeroConfig::ServiceNode;
using ORVA::ZeroConfig::ServiceTypeID;
using ORVA::ZeroConfig::ZeroConfig;
using zeroconfig::testing::NatsServer;
using zeroconfig::testing::ReceivedMessage;
using zeroconfig::testing::Responder;

constexpr char kSubject[] = "ZeroConfig.7094";
constexpr char kRequest[] = "{\r\n  \"ServiceType\" : \"orva,Kelvo\"\r\n}";
constexpr char kTwoNodes[] =
    "{\"ZeroConfig\":{\"Node\":["
    "{\"ServiceName\":\"Kelvo A\",\"ServiceType\":\"orva,Kelvo\",\"HostName\":\"ws01\","
    "\"DisplayText\":\"Kelvo on ws01\",\"IPAddress\":\"10.0.0.1\",\"TCPPort\":\"104\","
    "\"Message\":\"\",\"IsLocal\":\"true\",\"IsOnline\":\"true\"},"
    "{\"ServiceName\":\"Kelvo B\",\"ServiceType\":\"orva,Kelvo\",\"HostName\":\"ws02\","
    "\"DisplayText\":\"\",\"IPAddress\":\"10.0.0.2\",\"TCPPort\":\"104\","
    "\"Message\":\"\",\"IsLocal\":\"false\",\"IsOnline\":\"true\"}]}}";

// The bus of the benchmark: its server, and a responder that answers the
// Kelvo query with two nodes and every other query with nothing.
struct Bus {
  Bus()
      : responder(server.url(), kSubject, [](const ReceivedMessage& request) {
          return request.payload == kRequest ? std::string(kTwoNodes) : std::string();
        }) {
    setenv("ORVA_BUS_URL", server.url().c_str(), 1);
  }
  NatsServer server;
  Responder responder;
};

Bus& TheBus() {
  static Bus bus;
  return bus;
}

void BM_Query(benchmark::State& state) {
  TheBus();
  for (auto _ : state) {
    std::vector<ServiceNode> nodes;
    if (ZeroConfig::Query(ServiceTypeID::Kelvo, nodes) != 2) state.SkipWithError("no answer");
    benchmark::DoNotOptimize(nodes.data());
  }
}

// One exchange in bare nats.c with the options `configure` sets; false on failure.
template <typename Configure>
bool RawExchange(const std::string& url, Configure configure) {
  natsOptions* options = nullptr;
  natsConnection* connection = nullptr;
  natsMsg* request = nullptr;
  natsMsg* reply = nullptr;
  const char* servers[] = {url.c_str()};
  natsStatus status = natsOptions_Create(&options);
  if (status == NATS_OK) status = natsOptions_SetServers(options, servers, 1);
  if (status == NATS_OK) status = configure(options);
  if (status == NATS_OK) status = natsConnection_Connect(&connection, options);
  if (status == NATS_OK)
    status = natsMsg_Create(&request, kSubject, nullptr, kRequest,
                            static_cast<int>(sizeof kRequest - 1));
  if (status == NATS_OK) status = natsMsgHeader_Set(request, "Orva-Source", "ZC.Client");
  if (status == NATS_OK) status = natsConnection_RequestMsg(&reply, connection, request, 5000);
  const bool answered = status == NATS_OK && natsMsg_GetDataLength(reply) > 0;
  natsMsg_Destroy(reply);
  natsMsg_Destroy(request);
  natsConnection_Destroy(connection);
  natsOptions_Destroy(options);
  return answered;
}

// The floor: bare nats.c with the same connection options as the library's
// client (name, time-out, no reconnect, immediate sends, one inbox per request).
void BM_RawNatsFloor(benchmark::State& state) {
  const std::string url = TheBus().server.url();
  const auto same_options = [](natsOptions* options) {
    natsStatus status = natsOptions_SetName(options, "ZC.Client");
    if (status == NATS_OK) status = natsOptions_SetTimeout(options, 5000);
    if (status == NATS_OK) status = natsOptions_SetAllowReconnect(options, false);
    if (status == NATS_OK) status = natsOptions_SetSendAsap(options, true);
    if (status == NATS_OK) status = natsOptions_UseOldRequestStyle(options, true);
    return status;
  };
  for (auto _ : state) {
    if (!RawExchange(url, same_options)) state.SkipWithError("no answer");
  }
}

// For comparison: bare nats.c with its default options.
void BM_RawNatsDefaultOptions(benchmark::State& state) {
  const std::string url = TheBus().server.url();
  const auto default_options = [](natsOptions*) { return NATS_OK; };
  for (auto _ : state) {
    if (!RawExchange(url, default_options)) state.SkipWithError("no answer");
  }
}

// QueryLocal over a list of state.range(0) entries, half of them local; the
// service answers nothing, so the time beyond one exchange is the filter.
void BM_QueryLocal(benchmark::State& state) {
  TheBus();
  std::vector<ServiceNode> entries(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i].ServiceName = "Kelvo node " + std::to_string(100000 + i);
    entries[i].IPAddress = "10.0." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
    entries[i].IsLocal = i % 2 == 0;
  }
  std::vector<ServiceNode> nodes;
  for (auto _ : state) {
    state.PauseTiming();
    nodes = entries;  // the previous round's survivors are released here, untimed
    state.ResumeTiming();
    benchmark::DoNotOptimize(ZeroConfig::QueryLocal("orva,Nothing", nodes));
  }
  state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_Query)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawNatsFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawNatsDefaultOptions)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueryLocal)
    ->Arg(100000)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
