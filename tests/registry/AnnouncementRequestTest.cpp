// The announcement's own form, as the registry stores it in the bucket and
// reads it back on every instance.

#include <gtest/gtest.h>

#include <string>

#include "AnnouncementRequest.h"
#include "Request.h"

namespace zeroconfig::service {
namespace {

TEST(AnnouncementRequestTest, WhatIsStoredReadsBackTheSame) {
  Announced announced;
  Node& node = announced.node;
  node.ServiceType = "orva,Kelvo";
  node.ServiceName = "k \"1\" \\ Zürich";
  node.DisplayText = "Kelvo, Zürich";
  node.HostName = "ws-1";
  node.IPAddress = "fe80::1%eth0";
  node.TCPPort = 65535;
  node.JSON = R"({"a":[1,"x\"y"],"b":null})";
  announced.ttl_seconds = 3600;

  const Announced back = ReadAnnouncement(WriteAnnouncement(announced));
  EXPECT_EQ(back.node.ServiceType, node.ServiceType);
  EXPECT_EQ(back.node.ServiceName, node.ServiceName);
  EXPECT_EQ(back.node.DisplayText, node.DisplayText);
  EXPECT_EQ(back.node.HostName, node.HostName);
  EXPECT_EQ(back.node.IPAddress, node.IPAddress);
  EXPECT_EQ(back.node.TCPPort, node.TCPPort);
  EXPECT_EQ(back.node.JSON, node.JSON);
  EXPECT_EQ(back.ttl_seconds, 3600);
}

TEST(AnnouncementRequestTest, ReadsTheLibrarysRequestAndItsDefaults) {
  // As FastJsonEncoder writes it: CRLF, spaces, the solidus escaped.
  const Announced announced = ReadAnnouncement(
      "{\r\n  \"ServiceType\" : \"orva\\/Quam\",\r\n  \"ServiceName\" : \"q\",\r\n"
      "  \"Message\" : \"\",\r\n  \"TCPPort\" : 0,\r\n  \"TTL\" : 1\r\n}");
  EXPECT_EQ(announced.node.ServiceType, "orva/Quam");
  EXPECT_EQ(announced.node.HostName, "");
  EXPECT_EQ(announced.node.JSON, "null");
  EXPECT_EQ(announced.ttl_seconds, 1);

  const NodeName name = ReadWithdrawal(R"({"ServiceType":"t","ServiceName":"n","Other":1})");
  EXPECT_EQ(name.ServiceType, "t");
  EXPECT_EQ(name.ServiceName, "n");
  EXPECT_THROW(ReadWithdrawal(R"({"ServiceType":"t"})"), RequestError);
}

TEST(AnnouncementRequestTest, AnswersAreJson) {
  EXPECT_EQ(WriteAcceptance(), R"({"Accepted":true})");
  EXPECT_EQ(WriteRefusal("a \"b\""), R"({"Accepted":false,"Reason":"a \"b\""})");
  EXPECT_EQ(WriteRefusal("busy", true), R"({"Accepted":false,"Reason":"busy","Retry":true})");
}

}  // namespace
}  // namespace zeroconfig::service
