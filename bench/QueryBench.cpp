// Query with a two-node answer beside the floor of the bus, the same request
// in bare nats.c on one established connection (same subject, header and
// payload, answered by the same responder), and beside what a connection of
// its own per call costs: connect + request + close. Then 32 threads of
// Query beside 32 threads sharing one bare connection, and QueryLocal over
// large lists.
//
// The benchmark starts its own nats-server on a free loopback port.
#include <benchmark/benchmark.h>
#include <nats/nats.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/BusProtocol.h"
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

constexpr auto& kSubject = ORVA::ZeroConfig::kQuerySubject;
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

// The request of a query as the library sends it.
struct RequestDeleter {
  void operator()(natsMsg* message) const { natsMsg_Destroy(message); }
};
using Message = std::unique_ptr<natsMsg, RequestDeleter>;

Message QueryRequest() {
  natsMsg* request = nullptr;
  if (natsMsg_Create(&request, kSubject, nullptr, kRequest,
                     static_cast<int>(sizeof kRequest - 1)) == NATS_OK) {
    natsMsgHeader_Set(request, "Orva-Source", "ZC.Client");
  }
  return Message(request);
}

// A bare nats.c connection to `url` with nats.c's defaults but for
// immediate sends, as every connection of this benchmark has; null on failure.
natsConnection* RawConnect(const std::string& url) {
  natsOptions* options = nullptr;
  natsConnection* connection = nullptr;
  const char* servers[] = {url.c_str()};
  natsStatus status = natsOptions_Create(&options);
  if (status == NATS_OK) status = natsOptions_SetServers(options, servers, 1);
  if (status == NATS_OK) status = natsOptions_SetName(options, "ZC.Client");
  if (status == NATS_OK) status = natsOptions_SetAllowReconnect(options, false);
  if (status == NATS_OK) status = natsOptions_SetSendAsap(options, true);
  if (status == NATS_OK) status = natsConnection_Connect(&connection, options);
  natsOptions_Destroy(options);
  return status == NATS_OK ? connection : nullptr;
}

// One request on `connection`; false unless the two-node answer came.
bool RawRequest(natsConnection* connection, natsMsg* request) {
  natsMsg* raw = nullptr;
  const natsStatus status = natsConnection_RequestMsg(&raw, connection, request, 5000);
  const Message reply(raw);
  return status == NATS_OK && natsMsg_GetDataLength(reply.get()) == sizeof kTwoNodes - 1;
}

// The established connection that the floor's requests share.
natsConnection* SharedRawConnection() {
  static natsConnection* const connection = RawConnect(TheBus().server.url());
  return connection;
}

// Query, from one thread or from state.threads() at once.
void BM_Query(benchmark::State& state) {
  TheBus();
  for (auto _ : state) {
    std::vector<ServiceNode> nodes;
    if (ZeroConfig::Query(ServiceTypeID::Kelvo, nodes) != 2) state.SkipWithError("no answer");
    benchmark::DoNotOptimize(nodes.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// The floor: the same request in bare nats.c on one established connection,
// from one thread or from state.threads() sharing it.
void BM_RawRequestOnOneConnection(benchmark::State& state) {
  natsConnection* const connection = SharedRawConnection();
  const Message request = QueryRequest();
  for (auto _ : state) {
    if (connection == nullptr || !RawRequest(connection, request.get())) {
      state.SkipWithError("no answer");
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// What a query cost when each call had a connection of its own: connect,
// request, close in bare nats.c.
void BM_RawConnectRequestClose(benchmark::State& state) {
  const std::string url = TheBus().server.url();
  const Message request = QueryRequest();
  for (auto _ : state) {
    natsConnection* const connection = RawConnect(url);
    const bool answered = connection != nullptr && RawRequest(connection, request.get());
    natsConnection_Destroy(connection);
    if (!answered) state.SkipWithError("no answer");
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
BENCHMARK(BM_RawRequestOnOneConnection)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawConnectRequestClose)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Query)->Threads(32)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawRequestOnOneConnection)->Threads(32)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueryLocal)
    ->Arg(100000)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
