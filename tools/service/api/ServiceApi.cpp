/*
 * Answers discovery requests with JSON documents built by appending to a string. Serve subscribes
 * a handler for each verb under three subjects, and the handler picks the document by its verb.
 * The documents open with their type and share AppendIdentity; AppendEndpoints writes the closing
 * brackets, so it has to come last. Endpoints and their statistics are read at each request, while
 * the id and the start time stay as the constructor made them.
 */
#include "ServiceApi.h"

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <utility>

#include "JsonText.h"
#include "protocol/BusProtocol.h"
#include "protocol/RandomId.h"

namespace zeroconfig::service {
namespace {

using tools::AppendJsonString;

constexpr char kDescription[] =
    "The ZeroConfig peer of the service bus: answers which nodes offer a service type, and "
    "keeps the nodes announced on the bus";

// Now as RFC 3339 in UTC with nanoseconds: "2026-12-25T07:14:31.123456789Z".
std::string NowRfc3339() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm utc{};
  gmtime_r(&now.tv_sec, &utc);
  char text[40] = {};
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  // Continues over strftime's terminating null. The padding keeps the fraction at nine digits:
  // 5000 ns becomes ".000005000".
  std::snprintf(text + length, sizeof text - length, ".%09ldZ", now.tv_nsec);
  return text;
}

// The comma comes first, so the object must already hold a member, as "type" or "name" is at the
// callers.
void AppendMember(std::string& out, std::string_view name, std::string_view text) {
  out += ',';
  AppendJsonString(out, name);
  out += ':';
  AppendJsonString(out, text);
}

// Like the overload for text, but the value stands unquoted, as a JSON number.
void AppendMember(std::string& out, std::string_view name, std::int64_t number) {
  out += ',';
  AppendJsonString(out, name);
  out += ':';
  out += std::to_string(number);
}

// Appends the endpoints of `bus` and closes the document: each endpoint's
// name, subject and queue group, then what `append_more` adds.
template <typename AppendMore>
void AppendEndpoints(std::string& out, const ServiceConnection& bus, AppendMore append_more) {
  out += ",\"endpoints\":[";
  const char* separator = "";
  for (const EndpointStats* endpoint : bus.Endpoints()) {
    out += separator;
    out += "{\"name\":";
    AppendJsonString(out, endpoint->name());
    AppendMember(out, "subject", endpoint->subject());
    AppendMember(out, "queue_group", endpoint->queue_group());
    append_more(out, *endpoint);
    out += '}';
    separator = ",";
  }
  out += "]}";
}

}  // namespace

ServiceApi::ServiceApi(std::string version, std::string host_name)
    : version_(std::move(version)),
      host_name_(std::move(host_name)),
      id_(ORVA::ZeroConfig::NewRandomId()),
      started_(NowRfc3339()) {}

void ServiceApi::Serve(ServiceConnection& bus) {
  // The handlers outlive this call, so `verb` is captured by value; the characters it views are
  // string literals, which last as long as the program.
  const auto answer = [&bus, this](std::string_view verb) {
    return [&bus, this, verb](const BusMessage& message) {
      if (verb == "PING") {
        bus.Reply(message, PingResponse());
      } else if (verb == "INFO") {
        bus.Reply(message, InfoResponse(bus));
      } else {
        bus.Reply(message, StatsResponse(bus));
      }
    };
  };
  for (const std::string_view verb : {"PING", "INFO", "STATS"}) {
    // The subject grows in place: the prefix with "PING", then ".ZeroConfig" added, then "." and
    // the id. c_str() is taken anew each time, as append may move the text.
    std::string subject = std::string(ORVA::ZeroConfig::kServiceApiPrefix).append(verb);
    bus.Subscribe(subject.c_str(), answer(verb));
    subject.append(".").append(kName);
    bus.Subscribe(subject.c_str(), answer(verb));
    subject.append(".").append(id_);
    bus.Subscribe(subject.c_str(), answer(verb));
  }
}

void ServiceApi::AppendIdentity(std::string& out) const {
  AppendMember(out, "name", kName);
  AppendMember(out, "id", id_);
  AppendMember(out, "version", version_);
  out += ",\"metadata\":{\"host\":";
  AppendJsonString(out, host_name_);
  out += '}';
}

std::string ServiceApi::PingResponse() const {
  std::string out = "{\"type\":\"io.nats.micro.v1.ping_response\"";
  AppendIdentity(out);
  out += '}';
  return out;
}

std::string ServiceApi::InfoResponse(const ServiceConnection& bus) const {
  std::string out = "{\"type\":\"io.nats.micro.v1.info_response\"";
  AppendIdentity(out);
  AppendMember(out, "description", kDescription);
  AppendEndpoints(out, bus, [](std::string&, const EndpointStats&) {});
  return out;
}

std::string ServiceApi::StatsResponse(const ServiceConnection& bus) const {
  std::string out = "{\"type\":\"io.nats.micro.v1.stats_response\"";
  AppendIdentity(out);
  AppendMember(out, "started", started_);
  AppendEndpoints(out, bus, [](std::string& into, const EndpointStats& endpoint) {
    // One snapshot serves the whole entry, so the total and the average are worked out from the
    // same figures.
    const EndpointStats::Snapshot stats = endpoint.Read();
    // Signed like processing_ns, so that the division below is not done in unsigned arithmetic.
    const auto requests = static_cast<std::int64_t>(stats.requests);
    AppendMember(into, "num_requests", requests);
    AppendMember(into, "num_errors", static_cast<std::int64_t>(stats.errors));
    AppendMember(into, "last_error", stats.last_error);
    AppendMember(into, "processing_time", stats.processing_ns);
    // The average is cut to whole nanoseconds: 10 ns over 3 requests gives 3. An endpoint without
    // requests gives 0 instead of a division by zero.
    AppendMember(into, "average_processing_time",
                 requests == 0 ? 0 : stats.processing_ns / requests);
  });
  return out;
}

}  // namespace zeroconfig::service
