// How the C interface runs a C++ query: every exception becomes a status, and
// the caller's list is restored also where the query had appended records
// before it failed (memory running out while a record is filled).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "capi/GuardedQuery.h"
#include "capi/NodeList.h"
#include "platform/tree/BSTTree.h"

namespace {

using ORVA::ZeroConfig::QueryOutcome;
using ORVA::ZeroConfig::ServiceNode;
using ORVA::ZeroConfig::CInterface::GuardedQuery;
using ORVA::ZeroConfig::CInterface::QueryOperation;

// Appends two records, then fails as the query's parts can.
template <typename Fail>
std::int32_t AppendThen(std::vector<ServiceNode>& arNode, Fail fail) {
  arNode.emplace_back().ServiceName = "half-made";
  arNode.emplace_back();
  fail();
  return static_cast<std::int32_t>(arNode.size());
}

std::vector<std::string> Names(const zc_node_list& list) {
  std::vector<std::string> names;
  for (const ServiceNode& node : list.nodes) names.push_back(node.ServiceName);
  return names;
}

TEST(GuardedQueryTest, EveryFailureIsReportedAndTheListRestored) {
  const struct {
    const char* label;
    QueryOperation operation;
    zc_status status;
    std::int64_t offset;
    std::string message;
  } cases[] = {
      {"invalid answer",
       [](std::string_view, std::vector<ServiceNode>& arNode, QueryOutcome&) {
         return AppendThen(arNode, [] { throw ORVA::Utility::BSTParseError("a fault", 17); });
       },
       ZC_INVALID_ANSWER, 17, "BSTJSON: not valid JSON: a fault at byte 17"},
      {"too long",
       [](std::string_view, std::vector<ServiceNode>& arNode, QueryOutcome&) {
         return AppendThen(arNode, [] { throw std::length_error("too long"); });
       },
       ZC_ANSWER_TOO_LONG, -1, "too long"},
      {"out of memory",
       [](std::string_view, std::vector<ServiceNode>& arNode, QueryOutcome&) {
         return AppendThen(arNode, [] { throw std::bad_alloc(); });
       },
       ZC_OUT_OF_MEMORY, -1, "out of memory"},
      {"another exception",
       [](std::string_view, std::vector<ServiceNode>& arNode, QueryOutcome&) {
         return AppendThen(arNode, [] { throw std::runtime_error("lost"); });
       },
       ZC_FAILED, -1, "lost"},
      {"not an exception at all",
       [](std::string_view, std::vector<ServiceNode>& arNode, QueryOutcome&) {
         return AppendThen(arNode, [] { throw 7; });
       },
       ZC_FAILED, -1, "an unknown failure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    zc_node_list list;
    list.nodes.emplace_back().ServiceName = "kept";
    zc_error error{};
    EXPECT_EQ(GuardedQuery(c.operation, "type", &list, &error), -1);
    EXPECT_EQ(error.status, c.status);
    EXPECT_EQ(error.offset, c.offset);
    EXPECT_EQ(std::string(error.message), c.message);
    EXPECT_EQ(Names(list), std::vector<std::string>{"kept"});
  }
}

TEST(GuardedQueryTest, SuccessClearsTheErrorAndPassesTheServiceType) {
  zc_node_list list;
  zc_error error{ZC_FAILED, 5, "old"};
  EXPECT_EQ(GuardedQuery(
                [](std::string_view type, std::vector<ServiceNode>& arNode, QueryOutcome&) {
                  arNode.emplace_back().ServiceName = std::string(type);
                  return static_cast<std::int32_t>(arNode.size());
                },
                "orva,Kelvo", &list, &error),
            1);
  EXPECT_EQ(error.status, ZC_OK);
  EXPECT_EQ(error.offset, -1);
  EXPECT_EQ(std::string(error.message), "");
  EXPECT_EQ(Names(list), std::vector<std::string>{"orva,Kelvo"});
}

// A query without an answer is no failure (its count stands), but its status
// tells why nothing came.
TEST(GuardedQueryTest, AnUnansweredQueryReportsItsOutcome) {
  const struct {
    QueryOutcome outcome;
    zc_status status;
  } cases[] = {
      {QueryOutcome::Answered, ZC_OK},
      {QueryOutcome::NoBus, ZC_NO_BUS},
      {QueryOutcome::NoService, ZC_NO_SERVICE},
      {QueryOutcome::TimedOut, ZC_TIMED_OUT},
      {QueryOutcome::BusFailed, ZC_BUS_FAILED},
      {QueryOutcome::InvalidEndpoint, ZC_INVALID_ENDPOINT},
      {QueryOutcome::NotPermitted, ZC_NOT_PERMITTED},
      {QueryOutcome::NotAuthorized, ZC_NOT_AUTHORIZED},
      {QueryOutcome::AnswerTooLarge, ZC_ANSWER_TOO_LARGE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status));
    zc_node_list list;
    list.nodes.emplace_back().ServiceName = "kept";
    zc_error error{ZC_FAILED, 5, "old"};
    static QueryOutcome given;
    given = c.outcome;
    EXPECT_EQ(GuardedQuery(
                  [](std::string_view, std::vector<ServiceNode>& arNode, QueryOutcome& outcome) {
                    outcome = given;
                    return static_cast<std::int32_t>(arNode.size());
                  },
                  "type", &list, &error),
              1);
    EXPECT_EQ(error.status, c.status);
    EXPECT_EQ(error.offset, -1);
    EXPECT_EQ(std::string(error.message).empty(), c.status == ZC_OK) << error.message;
  }
}

TEST(GuardedQueryTest, LongMessagesAreCutAtACharacterBoundary) {
  zc_node_list list;
  zc_error error{};
  EXPECT_EQ(GuardedQuery(
                [](std::string_view, std::vector<ServiceNode>&, QueryOutcome&) -> std::int32_t {
                  // 254 bytes, then a two-byte character across the limit.
                  throw std::runtime_error(std::string(254, 'x') + "\xc3\xbc" + "tail");
                },
                "type", &list, &error),
            -1);
  EXPECT_EQ(std::string(error.message), std::string(254, 'x'));
}

}  // namespace
