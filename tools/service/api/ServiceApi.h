#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "ServiceConnection.h"

namespace zeroconfig::service {

// The service as NATS's service discovery sees it: each instance answers
// $SRV.PING, $SRV.INFO and $SRV.STATS, each also with ".ZeroConfig" and
// ".ZeroConfig.<id>" appended, with the JSON documents of version 1 of the
// NATS service API (io.nats.micro.v1.ping_response, info_response,
// stats_response). The instance's id is random, made anew at each start;
// its endpoints are the connection's queue subscriptions, with their
// statistics. Every instance answers (no queue group), so a discovery
// request lists them all.
class ServiceApi {
 public:
  // The name the instances share on the service API.
  static constexpr char kName[] = "ZeroConfig";

  // Makes the instance's id and notes the start time. `host_name` goes into
  // the documents' metadata.
  ServiceApi(std::string version, std::string host_name);

  // Subscribes to the discovery subjects on `bus`, which must outlive the
  // subscriptions, answering through its one reply path. Call it once the
  // endpoints are subscribed. Throws BusError.
  void Serve(ServiceConnection& bus);

  const std::string& id() const noexcept { return id_; }

  // The three documents, for the endpoints of `bus`.
  std::string PingResponse() const;
  std::string InfoResponse(const ServiceConnection& bus) const;
  std::string StatsResponse(const ServiceConnection& bus) const;

 private:
  // The members every document starts with, after "type".
  void AppendIdentity(std::string& out) const;

  const std::string version_;
  const std::string host_name_;
  const std::string id_;
  const std::string started_;  // RFC 3339, UTC
};

}  // namespace zeroconfig::service
