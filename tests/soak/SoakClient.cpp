// The client of a soak run (scripts/soak.sh): threads that query the
// ZeroConfig service through ORVA_BUS_URL without pause while the run's
// driver kills and restarts bus servers and services, and the judge of what
// they saw. Every call must end within its time-out, every result must be
// nodes that the services hold, the resident set must stay within a bound,
// and queries must be answered while a server and a service are up.
//
//   zeroconfig_soak_client --nodes FILE --timeout-ms MS --seed N < CONTROL
//
// CONTROL is the driver's account of its processes, one line per change,
// "up server 0" or "down service 1"; the end of it ends the run. The report
// goes to stdout; the exit status is 0 when every criterion held, 1 when one
// failed, 2 on a usage or setup error.

#include <CLI/CLI.hpp>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AnswerWatch.h"
#include "ExpectedNodes.h"
#include "servicebus/Client.h"
#include "support/ProcessUsage.h"
#include "zeroconfig/ZeroConfig.h"

namespace {

using ORVA::ZeroConfig::ServiceNode;
using ORVA::ZeroConfig::ZeroConfig;
using zeroconfig::soak::AnswerWatch;
using zeroconfig::soak::ExpectedNodes;
using zeroconfig::soak::Selection;
using zeroconfig::testing::PeakResidentBytes;
using zeroconfig::testing::ResidentBytes;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

constexpr int kThreads = 16;
// How far past its time-out a call may end: scheduling and the decoding of
// the answer, on a busy machine.
constexpr Milliseconds kTimeOutSlack{100};
// The longest stretch without an answer while a server and a service are
// up: a call cut off with its instance waits out the time-out, and a
// service that lost its server needs a reconnect; both take a few seconds.
constexpr Milliseconds kSilenceLimit{5000};
// Shorter stretches that the report lists, so that they can be laid beside
// the driver's schedule.
constexpr Milliseconds kSilenceNoted{1000};
constexpr std::size_t kSilencesShown = 20;
// Memory: the resident set after the warm-up (threads started, the NATS
// library's threads and buffers in place) is the start figure; at the end it
// may exceed it by this much, whatever the run's length.
constexpr Milliseconds kWarmUp{5000};
constexpr std::size_t kMemoryGrowthBound = std::size_t{16} << 20;
constexpr Milliseconds kSamplePeriod{10};
// The kinds of wrong result that the report shows in full; others are
// counted only.
constexpr std::size_t kFaultsShown = 10;

// The operations the workers mix, with their share of the calls (percent).
enum class Operation { Query, QueryLocal, QueryRemote, Confirm };
constexpr std::array<const char*, 4> kOperationNames = {"Query", "QueryLocal", "QueryRemote",
                                                        "Confirm"};
constexpr std::array<int, 4> kOperationShares = {80, 8, 8, 4};

// What one operation's calls came to.
struct CallStats {
  std::uint64_t calls = 0;
  std::uint64_t answered = 0;    // queries that found nodes
  std::uint64_t waited_out = 0;  // unanswered calls that took the time-out, give or take the slack
  std::uint64_t late = 0;        // answered calls that took over half the time-out
  std::uint64_t too_long = 0;    // calls past the time-out and its slack
  Clock::duration longest{};

  void Add(Clock::duration took, bool was_answered, Clock::duration time_out) {
    ++calls;
    if (was_answered) ++answered;
    if (!was_answered && took >= time_out - kTimeOutSlack) ++waited_out;
    if (was_answered && took > time_out / 2) ++late;
    if (took > time_out + kTimeOutSlack) ++too_long;
    longest = std::max(longest, took);
  }

  void Merge(const CallStats& other) {
    calls += other.calls;
    answered += other.answered;
    waited_out += other.waited_out;
    late += other.late;
    too_long += other.too_long;
    longest = std::max(longest, other.longest);
  }
};
using Stats = std::array<CallStats, kOperationNames.size()>;

// The wrong results of a run: how many, and the first few kinds in full,
// each with its count and when it first came.
class FaultLog {
 public:
  struct Kind {
    std::string description;
    Milliseconds first;
    std::uint64_t count = 0;
  };

  void Add(std::string description, Milliseconds at) {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    for (Kind& kind : kinds_) {
      if (kind.description == description) {
        ++kind.count;
        return;
      }
    }
    if (kinds_.size() < kFaultsShown) kinds_.push_back({std::move(description), at, 1});
  }
  std::uint64_t Count() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }
  std::vector<Kind> Kinds() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return kinds_;
  }

 private:
  mutable std::mutex mutex_;
  std::uint64_t count_ = 0;
  std::vector<Kind> kinds_;
};

double Mib(std::size_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

std::int64_t Ms(Clock::duration duration) {
  return std::chrono::duration_cast<Milliseconds>(duration).count();
}

// Everything the threads of a run share.
struct Run {
  Run(const ExpectedNodes& nodes, Clock::duration call_time_out)
      : expected(nodes), time_out(call_time_out) {}

  const ExpectedNodes& expected;
  const Clock::duration time_out;
  const Clock::time_point start = Clock::now();
  AnswerWatch watch{kSilenceNoted};
  FaultLog faults;
  std::atomic<bool> stop{false};
};

// One worker: calls until the run stops, checks each result, and counts
// into its own `stats`.
void Work(Run& run, std::uint64_t seed, Stats& stats) {
  std::mt19937_64 random(seed);
  std::discrete_distribution<int> pick_operation(kOperationShares.begin(), kOperationShares.end());
  const std::vector<std::string>& types = run.expected.Types();
  std::uniform_int_distribution<std::size_t> pick_type(0, types.size() - 1);
  while (!run.stop.load(std::memory_order_relaxed)) {
    const auto operation = static_cast<Operation>(pick_operation(random));
    const std::string& type = types[pick_type(random)];
    std::vector<ServiceNode> found;
    std::int32_t count = 0;
    std::string fault;
    const Clock::time_point began = Clock::now();
    try {
      switch (operation) {
        case Operation::Query:
          count = ZeroConfig::Query(type, found);
          break;
        case Operation::QueryLocal:
          count = ZeroConfig::QueryLocal(type, found);
          break;
        case Operation::QueryRemote:
          count = ZeroConfig::QueryRemote(type, found);
          break;
        case Operation::Confirm:
          if (!ZeroConfig::Confirm()) fault = "returned false";
          break;
      }
    } catch (const std::exception& error) {
      fault = std::string("threw: ") + error.what();
    }
    const Clock::time_point ended = Clock::now();
    const bool answered = count > 0;
    if (answered) run.watch.Answered(ended);
    stats[static_cast<std::size_t>(operation)].Add(ended - began, answered, run.time_out);

    if (fault.empty() && operation != Operation::Confirm) {
      const Selection selection = operation == Operation::QueryLocal    ? Selection::Local
                                  : operation == Operation::QueryRemote ? Selection::Remote
                                                                        : Selection::All;
      fault = run.expected.Check(selection, type, count, found);
    }
    if (!fault.empty()) {
      run.faults.Add(std::string(kOperationNames[static_cast<std::size_t>(operation)]) + "(\"" +
                         type + "\"): " + fault,
                     std::chrono::duration_cast<Milliseconds>(began - run.start));
    }
  }
}

// Applies the driver's control lines until their end; false when one was
// not understood.
bool FollowDriver(AnswerWatch& watch) {
  bool understood = true;
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string state;
    std::string role;
    int index = -1;
    words >> state >> role >> index;
    if ((state != "up" && state != "down") || (role != "server" && role != "service") ||
        index < 0) {
      std::cerr << "soak client: not a control line: " << line << '\n';
      understood = false;
      continue;
    }
    watch.SetUp(role == "server" ? AnswerWatch::Role::Server : AnswerWatch::Role::Service, index,
                state == "up", Clock::now());
  }
  return understood;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"The client of a soak run: queries without pause and judges the results.",
               "zeroconfig_soak_client"};
  std::string nodes_path;
  int time_out_ms = 2000;
  std::uint64_t seed = 1;
  app.add_option("--nodes", nodes_path, "the nodes file of the services")->required();
  app.add_option("--timeout-ms", time_out_ms, "the time-out of every call")
      ->check(CLI::Range(1, 600000));
  app.add_option("--seed", seed, "seeds the workers' mix of calls");
  CLI11_PARSE(app, argc, argv);

  std::optional<ExpectedNodes> expected;
  try {
    expected.emplace(nodes_path);
  } catch (const std::exception& error) {
    std::cerr << "soak client: " << error.what() << '\n';
    return 2;
  }
  ORVA::ServiceBus::Controller::Client::gDefMSTimeOut = time_out_ms;
  Run run(*expected, Milliseconds(time_out_ms));

  std::vector<Stats> stats(kThreads);
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < stats.size(); ++i) {
    workers.emplace_back(Work, std::ref(run), seed * kThreads + i, std::ref(stats[i]));
  }
  // Samples the silence often, and the resident set once after the warm-up.
  std::atomic<std::size_t> start_resident{0};
  std::thread monitor([&run, &start_resident] {
    while (!run.stop.load()) {
      const Clock::time_point now = Clock::now();
      run.watch.Sample(now);
      if (start_resident == 0 && now - run.start >= kWarmUp) start_resident = ResidentBytes();
      std::this_thread::sleep_for(kSamplePeriod);
    }
  });

  const bool understood = FollowDriver(run.watch);
  const Clock::time_point ended = Clock::now();
  const std::size_t end_resident = ResidentBytes();
  run.stop = true;
  monitor.join();
  for (std::thread& worker : workers) worker.join();
  run.watch.Sample(ended);

  Stats total;
  for (const Stats& thread : stats) {
    for (std::size_t i = 0; i < total.size(); ++i) total[i].Merge(thread[i]);
  }
  CallStats queries;
  for (const Operation operation :
       {Operation::Query, Operation::QueryLocal, Operation::QueryRemote}) {
    queries.Merge(total[static_cast<std::size_t>(operation)]);
  }
  const CallStats& confirms = total[static_cast<std::size_t>(Operation::Confirm)];

  std::vector<std::string> failed;
  std::cout << std::fixed << std::setprecision(1);
  std::cout << "client: " << std::chrono::duration<double>(ended - run.start).count() << " s, "
            << kThreads << " threads, time-out " << time_out_ms << " ms\n";
  std::cout << "calls: " << queries.calls + confirms.calls << " (";
  for (std::size_t i = 0; i < total.size(); ++i) {
    std::cout << (i > 0 ? ", " : "") << kOperationNames[i] << ' ' << total[i].calls;
  }
  std::cout << ")\n";
  const double share = queries.calls == 0 ? 0.0
                                          : 100.0 * static_cast<double>(queries.answered) /
                                                static_cast<double>(queries.calls);
  std::cout << "answered: " << share << " % of " << queries.calls << " queries ("
            << queries.calls - queries.answered << " unanswered, " << queries.waited_out
            << " of them after waiting out the time-out; " << queries.late
            << " answered after more than half of it)\n";

  std::cout << "longest call: " << Ms(std::max(queries.longest, confirms.longest))
            << " ms against a time-out of " << time_out_ms << " ms (limit +"
            << kTimeOutSlack.count() << " ms; ";
  for (std::size_t i = 0; i < total.size(); ++i) {
    std::cout << (i > 0 ? ", " : "") << kOperationNames[i] << ' ' << Ms(total[i].longest);
  }
  std::cout << ")\n";
  if (const std::uint64_t too_long = queries.too_long + confirms.too_long; too_long > 0) {
    failed.push_back(std::to_string(too_long) + " calls took more than their time-out + " +
                     std::to_string(kTimeOutSlack.count()) + " ms");
  }

  const AnswerWatch::Silence silence = run.watch.LongestSilence();
  std::cout << "longest silence: " << Ms(silence.length)
            << " ms without an answer while a server and a service were up";
  if (silence.length > Clock::duration::zero()) {
    std::cout << ", from " << std::chrono::duration<double>(silence.began - run.start).count()
              << " s on";
  }
  std::cout << " (limit " << kSilenceLimit.count() << " ms)\n";
  const std::vector<AnswerWatch::Silence> silences = run.watch.Silences();
  if (!silences.empty()) {
    std::cout << "silences over " << kSilenceNoted.count() << " ms: " << silences.size() << " (";
    for (std::size_t i = 0; i < silences.size() && i < kSilencesShown; ++i) {
      std::cout << (i > 0 ? ", " : "") << Ms(silences[i].length) << " ms from "
                << std::chrono::duration<double>(silences[i].began - run.start).count() << " s";
    }
    std::cout << (silences.size() > kSilencesShown ? ", ...)\n" : ")\n");
  }
  if (silence.length > kSilenceLimit) {
    failed.push_back("no query was answered for " + std::to_string(Ms(silence.length)) +
                     " ms while a server and a service were up");
  }

  std::cout << "resident memory: ";
  if (start_resident == 0) {
    std::cout << Mib(end_resident) << " MiB at the end; the run was too short to judge growth\n";
  } else {
    const double growth = Mib(end_resident) - Mib(start_resident);
    std::cout << Mib(start_resident) << " MiB after " << kWarmUp.count() / 1000 << " s, "
              << Mib(end_resident) << " MiB at the end (" << std::showpos << growth
              << std::noshowpos << " MiB; bound +" << Mib(kMemoryGrowthBound) << " MiB), peak "
              << Mib(std::max(PeakResidentBytes(), end_resident)) << " MiB\n";
    if (end_resident > start_resident + kMemoryGrowthBound) {
      failed.push_back("the resident set grew by more than " +
                       std::to_string(kMemoryGrowthBound >> 20) + " MiB");
    }
  }

  const std::uint64_t wrong = run.faults.Count();
  std::cout << "wrong results: " << wrong << '\n';
  std::uint64_t shown = 0;
  for (const FaultLog::Kind& kind : run.faults.Kinds()) {
    std::cout << "  " << kind.count << " x, first at " << kind.first.count()
              << " ms: " << kind.description << '\n';
    shown += kind.count;
  }
  if (wrong > shown) std::cout << "  and " << wrong - shown << " of other kinds\n";
  if (wrong > 0) failed.push_back(std::to_string(wrong) + " wrong results");

  for (const std::string& reason : failed) std::cout << "FAILED: " << reason << '\n';
  if (!understood) return 2;
  return failed.empty() ? 0 : 1;
}
