// Decoding the ZeroConfig service's answer into ServiceNode records, for
// answers of 10, 1,000, 10,000 and 100,000 nodes, beside two references on
// the same bytes:
// - BM_SimdjsonFloor: simdjson's DOM parse alone (a reused parser, the UTF-8
//   form of the answer ready), the floor; BM_SimdjsonFreshParser the same with
//   a new parser per parse, as a one-shot decode has to;
// - BM_NlohmannDecoder: a straightforward decoder written with nlohmann::json
//   that builds the same records the way a user would (the answer turned into
//   UTF-8, parsed, each node's members read).
// BM_Decode is the decoder's direct path, BM_DecodeTree its tree path (the
// reference it is held to, and how every answer was decoded before the
// direct path). BM_DocumentParse is the parse alone (text conversion, stage 1,
// tape) and BM_RecordsAlone the records alone, for the split of the time. Each benchmark first
// checks that all decoders build the same records.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "DecodeAnswers.h"
#include "platform/text/Windows1252.h"
#include "platform/tree/Document.h"
#include "zeroconfig/MessageToNodeList.h"
#include "zeroconfig/MessageToNodeListTree.h"

namespace {

using ORVA::DString;
using ORVA::ZeroConfig::MessageToNodeList;
using ORVA::ZeroConfig::MessageToNodeListTree;
using ORVA::ZeroConfig::ServiceNode;

// ---- The nlohmann::json decoder, as a user would write it.

std::string Text(const nlohmann::json& node, const char* key) {
  const auto it = node.find(key);
  if (it == node.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

bool Flag(const nlohmann::json& node, const char* key) {
  const auto it = node.find(key);
  if (it == node.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number_integer()) return it->get<long long>() != 0;
  if (it->is_string()) {
    const auto& text = it->get_ref<const std::string&>();
    return text == "true" || text == "yes" || text == "on" || std::atoi(text.c_str()) != 0;
  }
  return false;
}

int Port(const nlohmann::json& node) {
  const auto it = node.find("TCPPort");
  if (it == node.end()) return 0;
  if (it->is_number()) return it->get<int>();
  if (it->is_string()) return std::atoi(it->get_ref<const std::string&>().c_str());
  return 0;
}

std::int32_t NlohmannDecode(const std::string& answer, std::vector<ServiceNode>& list) {
  std::string utf8;
  ORVA::Utility::Windows1252::AppendUtf8(utf8, answer.data(), answer.size());
  const nlohmann::json doc = nlohmann::json::parse(utf8);
  const auto decode = [&list](const nlohmann::json& node) {
    ServiceNode record;
    record.ServiceName = Text(node, "ServiceName");
    record.ServiceType = Text(node, "ServiceType");
    record.HostName = Text(node, "HostName");
    record.DisplayText = Text(node, "DisplayText");
    if (record.DisplayText.empty()) record.DisplayText = record.HostName;
    record.IPAddress = Text(node, "IPAddress");
    record.TCPPort = Port(node);
    record.IsLocal = Flag(node, "IsLocal");
    record.IsOnline = Flag(node, "IsOnline");
    record.JSON = Text(node, "Message");
    list.push_back(std::move(record));
  };
  const auto zero_config = doc.find("ZeroConfig");
  if (zero_config != doc.end() && zero_config->is_object()) {
    const auto nodes = zero_config->find("Node");
    if (nodes != zero_config->end() && nodes->is_array()) {
      for (const nlohmann::json& node : *nodes) decode(node);
    } else if (nodes != zero_config->end() && nodes->is_object()) {
      decode(*nodes);
    }
  }
  return static_cast<std::int32_t>(list.size());
}

// ---- Set-up and checks

struct Answer {
  std::string text;  // Windows-1252
  DString dstring;
};

const Answer& AnswerOf(std::size_t count) {
  static std::vector<std::pair<std::size_t, Answer>> cache;
  for (const auto& [n, answer] : cache) {
    if (n == count) return answer;
  }
  std::string text = bench::MakeAnswer(count);
  DString dstring(text.data(), text.size());
  cache.emplace_back(count, Answer{std::move(text), std::move(dstring)});
  return cache.back().second;
}

bool Same(const ServiceNode& a, const ServiceNode& b) {
  return a.ServiceName == b.ServiceName && a.ServiceType == b.ServiceType &&
         a.DisplayText == b.DisplayText && a.HostName == b.HostName && a.IPAddress == b.IPAddress &&
         a.IsLocal == b.IsLocal && a.IsOnline == b.IsOnline && a.TCPPort == b.TCPPort &&
         a.JSON == b.JSON;
}

void CheckSameRecords(std::size_t count) {
  static std::vector<std::size_t> checked;
  for (const std::size_t n : checked) {
    if (n == count) return;
  }
  const Answer& answer = AnswerOf(count);
  std::vector<ServiceNode> ours;
  std::vector<ServiceNode> tree;
  std::vector<ServiceNode> theirs;
  MessageToNodeList(answer.dstring, ours);
  MessageToNodeListTree(answer.dstring, tree);
  NlohmannDecode(answer.text, theirs);
  bool same = ours.size() == count && tree.size() == count && theirs.size() == count;
  for (std::size_t i = 0; same && i < count; ++i) {
    same = Same(ours[i], theirs[i]) && Same(tree[i], theirs[i]);
  }
  if (!same) {
    std::fprintf(stderr, "the decoders disagree on the answer of %zu nodes\n", count);
    std::abort();
  }
  checked.push_back(count);
}

void Report(benchmark::State& state, std::size_t count, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["nodes"] = static_cast<double>(count);
  state.counters["ns_per_node"] = benchmark::Counter(
      static_cast<double>(count) * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// ---- Benchmarks

void BM_Decode(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  CheckSameRecords(count);
  const Answer& answer = AnswerOf(count);
  for (auto _ : state) {
    std::vector<ServiceNode> list;
    benchmark::DoNotOptimize(MessageToNodeList(answer.dstring, list));
    benchmark::ClobberMemory();
  }
  Report(state, count, answer.text.size());
}

void BM_DecodeTree(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  CheckSameRecords(count);
  const Answer& answer = AnswerOf(count);
  for (auto _ : state) {
    std::vector<ServiceNode> list;
    benchmark::DoNotOptimize(MessageToNodeListTree(answer.dstring, list));
    benchmark::ClobberMemory();
  }
  Report(state, count, answer.text.size());
}

// The records alone: the decoded list copied into a new one and freed, the
// least any decoder pays for its output.
void BM_RecordsAlone(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  std::vector<ServiceNode> decoded;
  MessageToNodeList(AnswerOf(count).dstring, decoded);
  for (auto _ : state) {
    std::vector<ServiceNode> list;
    list.reserve(decoded.size());
    for (const ServiceNode& record : decoded) list.push_back(record);
    benchmark::DoNotOptimize(list.data());
    benchmark::ClobberMemory();
  }
  Report(state, count, AnswerOf(count).text.size());
}

// The parse alone (text conversion, stage 1, tape), for the split of
// BM_Decode's time.
void BM_DocumentParse(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const Answer& answer = AnswerOf(count);
  for (auto _ : state) {
    const ORVA::Utility::Document document = ORVA::Utility::Document::Parse(answer.text);
    benchmark::DoNotOptimize(&document);
  }
  Report(state, count, answer.text.size());
}

void BM_NlohmannDecoder(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  CheckSameRecords(count);
  const Answer& answer = AnswerOf(count);
  for (auto _ : state) {
    std::vector<ServiceNode> list;
    benchmark::DoNotOptimize(NlohmannDecode(answer.text, list));
    benchmark::ClobberMemory();
  }
  Report(state, count, answer.text.size());
}

simdjson::padded_string Utf8Of(const Answer& answer) {
  std::string utf8;
  ORVA::Utility::Windows1252::AppendUtf8(utf8, answer.text.data(), answer.text.size());
  return simdjson::padded_string(utf8);
}

void BM_SimdjsonFloor(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const Answer& answer = AnswerOf(count);
  const simdjson::padded_string utf8 = Utf8Of(answer);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(utf8).get(root) != simdjson::SUCCESS) std::abort();
    benchmark::DoNotOptimize(root);
  }
  Report(state, count, answer.text.size());
}

void BM_SimdjsonFreshParser(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const Answer& answer = AnswerOf(count);
  const simdjson::padded_string utf8 = Utf8Of(answer);
  for (auto _ : state) {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(utf8).get(root) != simdjson::SUCCESS) std::abort();
    benchmark::DoNotOptimize(root);
  }
  Report(state, count, answer.text.size());
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->ArgName("nodes")->Arg(10)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_Decode)->Apply(Sizes);
BENCHMARK(BM_DecodeTree)->Apply(Sizes);
BENCHMARK(BM_DocumentParse)->Apply(Sizes);
BENCHMARK(BM_RecordsAlone)->Apply(Sizes);
BENCHMARK(BM_SimdjsonFloor)->Apply(Sizes);
BENCHMARK(BM_SimdjsonFreshParser)->Apply(Sizes);
BENCHMARK(BM_NlohmannDecoder)->Apply(Sizes);

}  // namespace
