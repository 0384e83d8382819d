// A ZeroConfig peer for the fault tests, in a process of its own so that its
// connection, threads and memory stay out of what a test measures of itself:
//
//   zeroconfig_fault_peer URL KIND SIZE
//
// answers every query on the bus at URL with MadeAnswer(KIND, SIZE), or, for
// a kind of ForgedParts, with SIZE nodes named after the type asked for
// ("<type>-<i>") in parts forged so; "parts-interleaved" holds each first
// query of a pair and answers both with their parts taking turns. It writes
// "ready" to stderr once it is subscribed, and runs until it is killed.

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Answers.h"
#include "ForgedParts.h"
#include "protocol/BusProtocol.h"
#include "support/Responder.h"

namespace {

using zeroconfig::testing::ReceivedMessage;
using zeroconfig::testing::Responder;

// The service type a query asks for.
std::string TypeAsked(const ReceivedMessage& query) {
  const std::string before = "\"ServiceType\" : \"";
  const std::size_t start = query.payload.find(before);
  if (start == std::string::npos) return {};
  const std::size_t from = start + before.size();
  return query.payload.substr(from, query.payload.find('"', from) - from);
}

// The answer of `size` nodes named after the type `query` asks for.
std::string NodesOfTypeAsked(const ReceivedMessage& query, std::size_t size) {
  std::vector<ORVA::ZeroConfig::ServiceNode> nodes;
  for (std::size_t i = 0; i < size; ++i) {
    nodes.push_back(zeroconfig::testing::MadeNode(TypeAsked(query), i));
  }
  return zeroconfig::testing::AnswerOf(nodes);
}

Responder::RepliesHandler Answering(const std::string& kind, std::size_t size) {
  using zeroconfig::testing::ForgedParts;
  if (kind == "parts-interleaved") {
    auto held = std::make_shared<std::optional<ReceivedMessage>>();
    return [held, size](const ReceivedMessage& query) {
      if (!*held) {
        *held = query;
        return std::vector<Responder::Reply>();
      }
      const ReceivedMessage first = **held;
      held->reset();
      return zeroconfig::testing::Interleaved(
          ForgedParts("parts", NodesOfTypeAsked(first, size), first.reply),
          ForgedParts("parts", NodesOfTypeAsked(query, size), query.reply));
    };
  }
  if (zeroconfig::testing::IsPartsKind(kind)) {
    return [kind, size](const ReceivedMessage& query) {
      return ForgedParts(kind, NodesOfTypeAsked(query, size));
    };
  }
  const std::string answer = zeroconfig::testing::MadeAnswer(kind, size);
  return [answer](const ReceivedMessage&) {
    return std::vector<Responder::Reply>{{answer, {}, {}}};
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: zeroconfig_fault_peer URL KIND SIZE\n", stderr);
    return 2;
  }
  try {
    const std::string kind = argv[2];
    const auto size = static_cast<std::size_t>(std::stoull(argv[3]));
    const Responder peer(argv[1], ORVA::ZeroConfig::kQuerySubject, Answering(kind, size));
    std::fputs("ready\n", stderr);
    std::fflush(stderr);
    for (;;) pause();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zeroconfig_fault_peer: %s\n", error.what());
    return 1;
  }
}
