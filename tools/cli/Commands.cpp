/*
 * Runs the query, confirm, types and withdraw commands through the client and turns each outcome
 * into an exit status. Results go to stdout and the reasons for a failure to stderr, worded by the
 * Why functions or taken from the service's verdict or an exception. CheckOutput is meant for the
 * end, when a command has printed: it takes the command's status and replaces it if stdout could
 * not be written.
 */
#include "Commands.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Diagnosis.h"
#include "KnownTypes.h"
#include "NodeOutput.h"
#include "Table.h"
#include "Text.h"
#include "zeroconfig/Client.h"

namespace zeroconfig::cli {
namespace {

using ORVA::ZeroConfig::Client;
using ORVA::ZeroConfig::QueryOutcome;
using ORVA::ZeroConfig::ServiceNode;
using ORVA::ZeroConfig::ServiceTypeList;

// The filter chooses the client call, so the selection is made there and not on the nodes
// afterwards. Nodes and outcome come back through the references; RunQuery ignores the returned
// number.
std::int32_t Ask(Client& client, const QueryOptions& query, std::vector<ServiceNode>& nodes,
                 QueryOutcome& outcome) {
  switch (query.filter) {
    case Filter::Local:
      return client.QueryLocal(query.service_type, nodes, outcome);
    case Filter::Remote:
      return client.QueryRemote(query.service_type, nodes, outcome);
    case Filter::All:
      break;
  }
  return client.Query(query.service_type, nodes, outcome);
}

void PrintNodes(const QueryOptions& query, const std::vector<ServiceNode>& nodes) {
  switch (query.format) {
    case Format::Json:
      return PrintNodeJson(std::cout, nodes);
    case Format::Parsable:
      return PrintNodeLines(std::cout, nodes);
    case Format::Table:
      // The other two printers are called even for no nodes; the table is skipped, so that no
      // header stands alone.
      if (!nodes.empty()) PrintNodeTable(std::cout, nodes);
      return;
  }
}

// The types the service knows, for the hint of a query that found nothing;
// none when it does not list them.
std::vector<std::string> ServiceTypeNames(Client& client) {
  std::vector<std::string> names;
  try {
    // Only the names are kept, as the hint compares types and has no use for the node counts.
    const ServiceTypeList list = client.ServiceTypes();
    for (const auto& type : list.Types) names.push_back(type.ServiceType);
  } catch (const std::runtime_error&) {
    // An unreadable list gives no hint; the query's own reason stands.
  }
  return names;
}

void PrintBuiltInTypes() {
  std::vector<std::vector<std::string>> rows;
  for (const KnownType& known : kKnownTypes) rows.push_back({known.name, known.value});
  PrintTable(std::cout, {{"NAME"}, {"VALUE"}}, rows);
}

}  // namespace

int RunQuery(Client& client, const QueryOptions& query, const CommandLine& line) {
  std::vector<ServiceNode> nodes;
  // Set to Answered once an answer came: an exception then comes from
  // decoding it, otherwise the query was refused before it was sent.
  QueryOutcome outcome = QueryOutcome::BusFailed;
  try {
    Ask(client, query, nodes, outcome);
  } catch (const std::exception& error) {
    const bool answered = outcome == QueryOutcome::Answered;
    std::cerr << (answered ? "zeroconfig: cannot decode the answer: "
                           : "zeroconfig: cannot send the query: ")
              << tools::Printable(error.what()) << '\n';
    return answered ? 3 : 1;
  }
  // Tested before anything is printed: nodes exist but could not be sent, so neither an empty
  // result nor "no nodes found" would be true.
  if (outcome == QueryOutcome::AnswerTooLarge) {
    std::cerr << "zeroconfig: the nodes cannot be sent: "
              << tools::Printable(WhyUnanswered(outcome, line)) << '\n';
    return 3;
  }
  PrintNodes(query, nodes);
  if (!nodes.empty()) return 0;
  // The second request is made only after an answer. For any other outcome WhyNoNodes ignores the
  // list, and after a time-out the user could wait for another one.
  const std::vector<std::string> service_types =
      outcome == QueryOutcome::Answered ? ServiceTypeNames(client) : std::vector<std::string>();
  std::cerr << "zeroconfig: no nodes found: "
            << tools::Printable(WhyNoNodes(query, outcome, line, service_types)) << '\n';
  return 1;
}

int RunConfirm(Client& client, const CommandLine& line) {
  // The command has no answer, so Answered stands here for sent; any other value after the call is
  // a failure.
  QueryOutcome outcome = QueryOutcome::Answered;
  client.Confirm(outcome);
  if (outcome != QueryOutcome::Answered) {
    std::cerr << "zeroconfig: confirm command not sent: "
              << tools::Printable(WhyNotSent(outcome, line)) << '\n';
    return 1;
  }
  std::cout << "confirm command sent\n";
  return 0;
}

int RunTypes(Client& client, const CommandLine& line) {
  std::string why;
  // Stays 1 when no answer came and becomes 3 when reading the list throws; both ways end in the
  // built-in list below.
  int status = 1;
  try {
    const ServiceTypeList list = client.ServiceTypes();
    if (list.Outcome == QueryOutcome::Answered) {
      std::vector<std::vector<std::string>> rows;
      for (const auto& type : list.Types) {
        rows.push_back({type.ServiceType, std::to_string(type.NodeCount)});
      }
      PrintTable(std::cout, {{"TYPE"}, {"NODES", true}}, rows);
      return 0;
    }
    why = WhyUnanswered(list.Outcome, line);
  } catch (const std::runtime_error& error) {
    why = error.what();
    status = 3;
  }
  std::cerr << "zeroconfig: the service did not list its types (" << tools::Printable(why)
            << "); these are the built-in identifiers\n";
  PrintBuiltInTypes();
  return status;
}

int RunWithdraw(Client& client, const WithdrawOptions& withdraw, const CommandLine& line) {
  const auto verdict = client.Withdraw(withdraw.service_type, withdraw.service_name);
  const std::string label = NodeLabel(withdraw.service_type, withdraw.service_name);
  // The order of the tests matters. Without an answer the verdict has nothing to say; Retry comes
  // before Accepted so that a passing hindrance gives 1 and not kRefused; NotFound is looked at
  // only in an accepted verdict.
  if (verdict.Outcome != QueryOutcome::Answered) {
    std::cerr << "zeroconfig: cannot withdraw " << label << ": "
              << tools::Printable(WhyUnanswered(verdict.Outcome, line)) << '\n';
    return 1;
  }
  if (verdict.Retry) {
    std::cerr << "zeroconfig: the service cannot withdraw " << label
              << " for the moment: " << tools::Printable(verdict.Reason) << '\n';
    return 1;
  }
  if (!verdict.Accepted) {
    std::cerr << "zeroconfig: the service refused to withdraw " << label << ": "
              << tools::Printable(verdict.Reason) << '\n';
    return kRefused;
  }
  if (verdict.NotFound) {
    std::cerr << "zeroconfig: the service holds no announced node " << label
              << " (never announced, or already withdrawn or expired)\n";
    return kNoSuchNode;
  }
  std::cout << "withdrew " << label << '\n';
  return 0;
}

// The flush brings out failures of text still buffered, such as a full disk. errno is cleared
// first, so that an older error is not reported, and saved before other calls can change it. It
// may be 0 when an earlier write failed, and then no reason is printed. A status of 0 becomes 4 on
// failure.
int CheckOutput(int status) {
  errno = 0;
  std::cout.flush();
  const int error = errno;
  if (std::cout.good()) return status;
  std::cerr << "zeroconfig: cannot write the output";
  if (error != 0) std::cerr << ": " << std::strerror(error);
  std::cerr << '\n';
  return kOutputFailed;
}

}  // namespace zeroconfig::cli
