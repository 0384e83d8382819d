#include "zeroconfig/WatchMessage.h"

#include <charconv>
#include <exception>
#include <utility>

#include "platform/text/DString.h"
#include "platform/tree/BSTTree.h"
#include "zeroconfig/MessageToNodeList.h"
#include "zeroconfig/TextConversion.h"

namespace ORVA::ZeroConfig {
namespace {

using Utility::BSTJSON;
using Utility::BSTTree;

// A member that holds a whole number of 0 or more.
std::optional<std::uint64_t> Count(const BSTTree& tree, const char* key) {
  const DString text = tree[key];
  std::uint64_t value = 0;
  const char* const end = text.data() + text.GetLength();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.IsEmpty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// The instance that sent a message: a non-empty member "Instance".
std::optional<std::string> InstanceOf(const BSTTree& tree) {
  std::string instance = DStringToString(tree["Instance"]);
  if (instance.empty()) return std::nullopt;
  return instance;
}

// The message's tree, and its nodes decoded as a query's answer.
struct Parsed {
  BSTTree tree;
  std::vector<ServiceNode> nodes;
};

std::optional<Parsed> Parse(std::string_view payload, bool with_nodes) {
  try {
    const DString text(payload.data(), payload.size());
    Parsed parsed{BSTJSON::FromString(text), {}};
    if (with_nodes) MessageToNodeList(text, parsed.nodes);
    return parsed;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<WatchChange> ReadWatchChange(std::string_view payload) {
  std::optional<Parsed> parsed = Parse(payload, true);
  if (!parsed || parsed->nodes.size() != 1) return std::nullopt;
  auto instance = InstanceOf(parsed->tree);
  const auto sequence = Count(parsed->tree, "Seq");
  if (!instance || !sequence) return std::nullopt;
  return WatchChange{std::move(*instance), *sequence, parsed->tree["Removed"], parsed->tree["File"],
                     std::move(parsed->nodes.front())};
}

std::optional<WatchSnapshot> ReadWatchSnapshot(std::string_view payload) {
  std::optional<Parsed> parsed = Parse(payload, true);
  if (!parsed) return std::nullopt;
  auto instance = InstanceOf(parsed->tree);
  const auto sequence = Count(parsed->tree, "Seq");
  const auto file_nodes = Count(parsed->tree, "FileNodes");
  if (!instance || !sequence || !file_nodes || *file_nodes > parsed->nodes.size()) {
    return std::nullopt;
  }
  return WatchSnapshot{std::move(*instance), *sequence, static_cast<std::size_t>(*file_nodes),
                       std::move(parsed->nodes)};
}

std::optional<std::string> ReadWatchBeat(std::string_view payload) {
  const std::optional<Parsed> parsed = Parse(payload, false);
  if (!parsed) return std::nullopt;
  return InstanceOf(parsed->tree);
}

}  // namespace ORVA::ZeroConfig
