// The measurements scripts/regions.sh takes of three regions, one a call,
// against servers the caller names (it reaches every region without delay):
//
//   regions_probe latency ASK_URL NEAR_URL [FAR_URL...]
//                                              median request time (ms) to a
//                                              queue group with a member on each
//                                              URL, and how many of 50 the
//                                              member on NEAR_URL answered
//   regions_probe bucket URL REGION            make REGION's bucket; its holders
//   regions_probe spread WRITE_URL REGION READ_URL
//                                              ms from a write until a watch and
//                                              a read through READ_URL have it
//   regions_probe put URL REGION VALUE         write; "ok" or nats.c's error
//   regions_probe read URL REGION              the value or the error
//   regions_probe await URL REGION VALUE       ms until a read gives VALUE
//   regions_probe create URL BUCKET REGION     make a bucket; "ok" or the error
//
// and of the registry across them, a zeroconfig-service --region in each,
// its nodes of the type orva,Silbo:
//
//   regions_probe query URL                    median query time (ms) of 50
//                                              through URL, and the nodes listed
//   regions_probe announce URL NAME            announce NAME; "ok" or the answer
//   regions_probe reach ANNOUNCE_URL LIST_URL NAME
//                                              ms from announcing NAME until a
//                                              watch and a query through
//                                              LIST_URL have it
//   regions_probe listed URL NAME...           ms until a query through URL
//                                              lists exactly NAME... (30 s at most)
//
// Exits 1 when the call did not succeed, 2 on a wrong command line.

#include <nats/nats.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/BusProtocol.h"
#include "support/Eventually.h"
#include "support/JetStreamServer.h"
#include "support/RegionBucket.h"
#include "support/Responder.h"
#include "zeroconfig/Client.h"
#include "zeroconfig/Watch.h"

namespace {

using namespace std::chrono_literals;
using ORVA::ZeroConfig::WatchEvent;
using zeroconfig::testing::BucketOf;
using zeroconfig::testing::BucketWatch;
using zeroconfig::testing::BusRequest;
using zeroconfig::testing::CreateBucket;
using zeroconfig::testing::Eventually;
using zeroconfig::testing::Holders;
using zeroconfig::testing::JetStreamClient;
using zeroconfig::testing::RegionBucket;
using zeroconfig::testing::Responder;
using Clock = std::chrono::steady_clock;
using Names = std::vector<std::string>;

constexpr int kRequests = 50;
constexpr auto kSettleBound = 30s;
constexpr std::int64_t kSpreadBoundMs = 20000;
constexpr char kType[] = "orva,Silbo";

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Answers "near" from `near_url` and "far" from each of `far_urls`, all
// members of one queue group; times kRequests requests through `ask_url`
// and prints their median in ms and how many the near member answered.
int Latency(const std::string& ask_url, const std::string& near_url,
            const std::vector<std::string>& far_urls) {
  const auto answered = [&](const std::string& by) {
    return Eventually([&] { return BusRequest(ask_url, "regions.probe", "", 1000) == by; },
                      kSettleBound);
  };
  // The far members first: once they answer, the asker's server knows of
  // them, and the near member's answers show a preference, not a race.
  std::vector<std::unique_ptr<Responder>> members;
  for (const std::string& url : far_urls) {
    members.push_back(
        std::make_unique<Responder>(url, "regions.probe", Responder::Answer("far"), "probe"));
  }
  if (!far_urls.empty() && !answered("far")) return 1;
  members.push_back(
      std::make_unique<Responder>(near_url, "regions.probe", Responder::Answer("near"), "probe"));
  if (!answered("near")) return 1;
  natsConnection* asker = nullptr;
  if (natsConnection_ConnectTo(&asker, ask_url.c_str()) != NATS_OK) return 1;
  std::vector<double> times;
  int near = 0;
  for (int i = 0; i < kRequests; ++i) {
    natsMsg* answer = nullptr;
    const Clock::time_point start = Clock::now();
    if (natsConnection_RequestString(&answer, asker, "regions.probe", "", 2000) == NATS_OK) {
      times.push_back(MillisecondsSince(start));
      near += std::string(natsMsg_GetData(answer), natsMsg_GetDataLength(answer)) == "near";
    }
    natsMsg_Destroy(answer);
  }
  natsConnection_Destroy(asker);
  if (times.empty()) return 1;
  std::sort(times.begin(), times.end());
  std::printf("%.2f %d\n", times[times.size() / 2], near);
  return 0;
}

int Bucket(const std::string& url, const std::string& region) {
  const JetStreamClient client(url);
  if (!Eventually([&] { return CreateBucket(client, BucketOf(region), region) == NATS_OK; },
                  kSettleBound)) {
    std::puts("not made");
    return 1;
  }
  for (const std::string& holder : Holders(client, BucketOf(region))) {
    std::printf("%s ", holder.c_str());
  }
  std::puts("");
  return 0;
}

int Spread(const std::string& write_url, const std::string& region, const std::string& read_url) {
  const JetStreamClient writer(write_url);
  const JetStreamClient reader(read_url);
  const RegionBucket written(writer, region);
  const RegionBucket read(reader, region);
  const BucketWatch watch(read);
  const std::string value = "spread " + std::to_string(Clock::now().time_since_epoch().count());
  const Clock::time_point start = Clock::now();
  if (written.Put(value) != NATS_OK) return 1;
  const bool watched = watch.Sees(value, kSpreadBoundMs);
  const double watch_ms = MillisecondsSince(start);
  const Clock::time_point again = Clock::now();
  if (written.Put(value + " again") != NATS_OK) return 1;
  const bool readable = Eventually([&] { return read.Get() == value + " again"; },
                                   std::chrono::milliseconds(kSpreadBoundMs));
  if (!watched || !readable) return 1;
  std::printf("%.1f %.1f\n", watch_ms, MillisecondsSince(again));
  return 0;
}

int Put(const std::string& url, const std::string& region, const std::string& value) {
  const JetStreamClient client(url);
  const RegionBucket bucket(client, region);
  const natsStatus status = bucket.Put(value);
  std::puts(status == NATS_OK ? "ok" : natsStatus_GetText(status));
  return status == NATS_OK ? 0 : 1;
}

int Read(const std::string& url, const std::string& region) {
  const JetStreamClient client(url);
  const RegionBucket bucket(client, region);
  const auto [status, value] = bucket.Read();
  std::puts(status == NATS_OK ? value.c_str() : natsStatus_GetText(status));
  return status == NATS_OK ? 0 : 1;
}

int Await(const std::string& url, const std::string& region, const std::string& value) {
  const Clock::time_point start = Clock::now();
  const JetStreamClient client(url);
  // The bucket cannot be opened while its region is out of reach.
  const bool read = Eventually(
      [&] {
        try {
          return RegionBucket(client, region).Get() == value;
        } catch (const std::runtime_error&) {
          return false;
        }
      },
      60s);
  if (!read) return 1;
  std::printf("%.0f\n", MillisecondsSince(start));
  return 0;
}

int Create(const std::string& url, const std::string& name, const std::string& region) {
  const JetStreamClient client(url);
  const natsStatus status = CreateBucket(client, name, region);
  std::puts(status == NATS_OK ? "ok" : natsStatus_GetText(status));
  return status == NATS_OK ? 0 : 1;
}

ORVA::ZeroConfig::Client ClientOf(const std::string& url) {
  ORVA::ZeroConfig::ClientOptions options;
  options.Urls = url;
  options.Timeout = 2000ms;
  return ORVA::ZeroConfig::Client(options);
}

// The names of the kType nodes a query through `client` lists, in order.
Names Listed(ORVA::ZeroConfig::Client& client) {
  std::vector<ORVA::ZeroConfig::ServiceNode> nodes;
  client.Query(kType, nodes);
  Names names;
  for (const auto& node : nodes) names.push_back(node.ServiceName);
  return names;
}

int Query(const std::string& url) {
  ORVA::ZeroConfig::Client client = ClientOf(url);
  std::vector<double> times;
  std::size_t listed = 0;
  for (int i = 0; i < kRequests; ++i) {
    const Clock::time_point start = Clock::now();
    listed = Listed(client).size();
    times.push_back(MillisecondsSince(start));
  }
  std::sort(times.begin(), times.end());
  std::printf("%.2f %zu\n", times[times.size() / 2], listed);
  return 0;
}

// The answer to announcing `name` (kType, TTL 600 s) through `url`.
std::string AnnounceNode(const std::string& url, const std::string& name) {
  return BusRequest(url, ORVA::ZeroConfig::kAnnounceSubject,
                    std::string(R"({"ServiceType":")") + kType + R"(","ServiceName":")" + name +
                        R"(","HostName":"h.example","TCPPort":7000,"TTL":600})");
}

int Announce(const std::string& url, const std::string& name) {
  const std::string answer = AnnounceNode(url, name);
  const bool accepted = answer == R"({"Accepted":true})";
  std::puts(accepted ? "ok" : answer.c_str());
  return accepted ? 0 : 1;
}

int Reach(const std::string& announce_url, const std::string& list_url, const std::string& name) {
  ORVA::ZeroConfig::Client client = ClientOf(list_url);
  std::mutex mutex;
  std::condition_variable changed;
  bool in_sync = false;
  std::optional<Clock::time_point> added;
  const ORVA::ZeroConfig::Watch watch(
      client, kType, [&](WatchEvent event, const ORVA::ZeroConfig::ServiceNode& node) {
        const std::lock_guard lock(mutex);
        if (event == WatchEvent::InSync) in_sync = true;
        if (event == WatchEvent::Added && node.ServiceName == name) added = Clock::now();
        changed.notify_all();
      });
  {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, kSettleBound, [&] { return in_sync; })) return 1;
  }
  const Clock::time_point start = Clock::now();
  if (AnnounceNode(announce_url, name) != R"({"Accepted":true})") return 1;
  const bool listed = Eventually(
      [&] {
        const Names names = Listed(client);
        return std::find(names.begin(), names.end(), name) != names.end();
      },
      std::chrono::milliseconds(kSpreadBoundMs));
  const double listed_ms = MillisecondsSince(start);
  std::unique_lock lock(mutex);
  if (!listed || !changed.wait_for(lock, kSettleBound, [&] { return added.has_value(); })) return 1;
  std::printf("%.1f %.1f\n", std::chrono::duration<double, std::milli>(*added - start).count(),
              listed_ms);
  return 0;
}

int ListedExactly(const std::string& url, Names names) {
  std::sort(names.begin(), names.end());
  ORVA::ZeroConfig::Client client = ClientOf(url);
  const Clock::time_point start = Clock::now();
  if (!Eventually([&] { return Listed(client) == names; }, kSettleBound)) {
    std::puts("not listed");
    return 1;
  }
  std::printf("%.0f\n", MillisecondsSince(start));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    const std::string command = args.empty() ? "" : args[0];
    if (command == "latency" && args.size() >= 3) {
      return Latency(args[1], args[2], {args.begin() + 3, args.end()});
    }
    if (command == "bucket" && args.size() == 3) return Bucket(args[1], args[2]);
    if (command == "spread" && args.size() == 4) return Spread(args[1], args[2], args[3]);
    if (command == "put" && args.size() == 4) return Put(args[1], args[2], args[3]);
    if (command == "read" && args.size() == 3) return Read(args[1], args[2]);
    if (command == "await" && args.size() == 4) return Await(args[1], args[2], args[3]);
    if (command == "create" && args.size() == 4) return Create(args[1], args[2], args[3]);
    if (command == "query" && args.size() == 2) return Query(args[1]);
    if (command == "announce" && args.size() == 3) return Announce(args[1], args[2]);
    if (command == "reach" && args.size() == 4) return Reach(args[1], args[2], args[3]);
    if (command == "listed" && args.size() >= 3) {
      return ListedExactly(args[1], {args.begin() + 2, args.end()});
    }
  } catch (const std::exception& failure) {
    std::puts(failure.what());
    return 1;
  }
  std::fputs(
      "usage: regions_probe "
      "latency|bucket|spread|put|read|await|create|query|announce|reach|listed ...\n",
      stderr);
  return 2;
}
