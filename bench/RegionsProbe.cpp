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
// Exits 1 when the call did not succeed, 2 on a wrong command line.

#include <nats/nats.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/Eventually.h"
#include "support/JetStreamServer.h"
#include "support/RegionBucket.h"
#include "support/Responder.h"

namespace {

using namespace std::chrono_literals;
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

constexpr int kRequests = 50;
constexpr auto kSettleBound = 30s;
constexpr std::int64_t kSpreadBoundMs = 20000;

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
  } catch (const std::exception& failure) {
    std::puts(failure.what());
    return 1;
  }
  std::fputs("usage: regions_probe latency|bucket|spread|put|read|await|create ...\n", stderr);
  return 2;
}
