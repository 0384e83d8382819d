// Reading endpoint URLs as nats.c reads them: their parts, their security
// and their redaction for messages.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/bus/BusEndpoint.h"

namespace {

using ORVA::ServiceBus::Controller::EndpointSecurity;
using ORVA::ServiceBus::Controller::ParseEndpoint;
using ORVA::ServiceBus::Controller::RedactEndpoints;
using ORVA::ServiceBus::Controller::SecurityOf;

TEST(EndpointPartsTest, UserInformationEndsAtTheLastAt) {
  const struct {
    std::string_view url, scheme, userinfo, host, port;
  } cases[] = {
      {"nats://127.0.0.1:4222", "nats", "", "127.0.0.1", "4222"},
      {"tls://app:S3cr3t@bus.example.net:4222", "tls", "app:S3cr3t", "bus.example.net", "4222"},
      {"nats://user:S3cr3t/x@host:4222", "nats", "user:S3cr3t/x", "host", "4222"},
      {"nats://u:a@b/c:d#e%f@host:1/path", "nats", "u:a@b/c:d#e%f", "host", "1"},
      {"nats://token@[::1]:4222", "nats", "token", "::1", "4222"},
      {"bus:4222", "", "", "bus", "4222"},
      {"nats://bus", "nats", "", "bus", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto parts = ParseEndpoint(c.url);
    EXPECT_EQ(parts.scheme, c.scheme);
    EXPECT_EQ(parts.userinfo, c.userinfo);
    EXPECT_EQ(parts.host, c.host);
    EXPECT_EQ(parts.port, c.port);
  }
}

TEST(EndpointSecurityTest, SchemeDecidesAndAListMustAgree) {
  EXPECT_EQ(SecurityOf("nats://a:1"), EndpointSecurity::Plain);
  EXPECT_EQ(SecurityOf("a:1"), EndpointSecurity::Plain);
  EXPECT_EQ(SecurityOf("TLS://a:1"), EndpointSecurity::Tls);
  EXPECT_EQ(SecurityOf("tsl://a:1"), EndpointSecurity::Unknown);
  // A password that holds "://" does not make a scheme.
  EXPECT_EQ(SecurityOf("tls://u:x://y@a:1"), EndpointSecurity::Tls);

  using List = std::vector<std::string>;
  EXPECT_EQ(SecurityOf(List{"tls://a:1", "tls://b:2"}), EndpointSecurity::Tls);
  EXPECT_EQ(SecurityOf(List{"nats://a:1", "b:2"}), EndpointSecurity::Plain);
  EXPECT_EQ(SecurityOf(List{"tls://a:1", "nats://b:2"}), EndpointSecurity::Unknown);
  EXPECT_EQ(SecurityOf(List{}), EndpointSecurity::Unknown);
}

TEST(EndpointRedactionTest, NoPasswordSurvivesInAnyEntry) {
  const struct {
    std::string_view urls, redacted;
  } cases[] = {
      {"nats://127.0.0.1:4222", "nats://127.0.0.1:4222"},
      {"nats://user:S3cr3t/x@host:4222", "nats://host:4222"},
      {"tls://user:S3cr3t@host:4222", "tls://host:4222"},
      {"nats://u:S3@cr3t@host:4222", "nats://host:4222"},
      {"nats://u:S3%40cr3t@host:4222", "nats://host:4222"},
      {"nats://u:S3:cr3t@host:4222", "nats://host:4222"},
      {"nats://u:S3#cr3t@host:4222", "nats://host:4222"},
      {"nats://u:S3/@:%#t@host:4222/p", "nats://host:4222/p"},
      {"nats://S3cr3t-token@host", "nats://host"},
      {"u:S3cr3t@host:4222", "host:4222"},
      {"nats://a:S3cr3t@h1:1,tls://b:S3/cr3t@h2:2", "nats://h1:1,tls://h2:2"},
      // A comma inside a password splits the list; neither half may show it.
      {"nats://u:S3cr,3t@host:4222", "nats://...,host:4222"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RedactEndpoints(c.urls), c.redacted) << c.urls;
    EXPECT_EQ(RedactEndpoints(c.urls).find("S3"), std::string::npos) << c.urls;
  }
}

}  // namespace
