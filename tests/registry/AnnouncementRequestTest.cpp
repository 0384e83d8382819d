// The announcement's own form, as the registry stores it in the bucket and
// reads it back on every instance.

#include <gtest/gtest.h>

#include <string>

#include "AnnouncementRequest.h"
#include "OwnerDigest.h"
#include "Request.h"

namespace zeroconfig::service {
namespace {

// Sends one announcement through WriteAnnouncement and back through ReadStoredAnnouncement,
// comparing the fields one by one so that a failure names the field that was lost or altered.
TEST(AnnouncementRequestTest, WhatIsStoredReadsBackTheSame) {
  Announced announced;
  Node& node = announced.node;
  node.ServiceType = "orva,Kelvo";
  // Quotes and a backslash must be escaped in the stored JSON, and the non-ASCII letter must come
  // back as the same bytes.
  node.ServiceName = "k \"1\" \\ Zürich";
  node.DisplayText = "Kelvo, Zürich";
  node.HostName = "ws-1";
  node.IPAddress = "fe80::1%eth0";
  // The largest TCP port, which a signed 16-bit value could not hold.
  node.TCPPort = 65535;
  // JSON text carried inside JSON, its own escaped quote included. It is compared as a string, so
  // an equivalent value spelled differently would fail.
  node.JSON = R"({"a":[1,"x\"y"],"b":null})";
  announced.ttl_seconds = 3600;
  announced.owner_digest = OwnerDigest("0123456789abcdef0123456789abcdef");

  const Announced back = ReadStoredAnnouncement(WriteAnnouncement(announced));
  EXPECT_EQ(back.node.ServiceType, node.ServiceType);
  EXPECT_EQ(back.node.ServiceName, node.ServiceName);
  EXPECT_EQ(back.node.DisplayText, node.DisplayText);
  EXPECT_EQ(back.node.HostName, node.HostName);
  EXPECT_EQ(back.node.IPAddress, node.IPAddress);
  EXPECT_EQ(back.node.TCPPort, node.TCPPort);
  EXPECT_EQ(back.node.JSON, node.JSON);
  EXPECT_EQ(back.ttl_seconds, 3600);
  EXPECT_EQ(back.owner_digest, announced.owner_digest);
  // A value stored before owners existed has none.
  EXPECT_EQ(ReadStoredAnnouncement(R"({"ServiceType":"t","ServiceName":"n","TCPPort":1,"TTL":5})")
                .owner_digest,
            "");
}

TEST(AnnouncementRequestTest, KeepsOnlyTheDigestOfTheOwnersToken) {
  // 32 lowercase hex digits, the form that the refused owners below each depart from.
  const std::string token = "5f2b0c9d8e7a6b5c4d3e2f1a0b9c8d7e";
  const std::string request = R"({"ServiceType":"t","ServiceName":"n","TCPPort":1,"TTL":5,)"
                              R"("Owner":")" +
                              token + R"("})";
  const Announced announced = ReadAnnouncement(request);
  EXPECT_EQ(announced.owner_digest, OwnerDigest(token));
  EXPECT_EQ(announced.owner_digest.size(), 64u);
  EXPECT_EQ(WriteAnnouncement(announced).find(token), std::string::npos);
  // A withdrawal's token gives the same digest as the announcement's, so the two owners can be
  // matched without the token being stored.
  EXPECT_EQ(ReadWithdrawal(R"({"ServiceType":"t","ServiceName":"n","Owner":")" + token + R"("})")
                .owner_digest,
            announced.owner_digest);
  // A request cannot name a digest in place of the token.
  EXPECT_EQ(ReadAnnouncement(R"({"ServiceType":"t","ServiceName":"n","TCPPort":1,"TTL":5,)"
                             R"("OwnerDigest":")" +
                             announced.owner_digest + R"("})")
                .owner_digest,
            "");
  // In turn: empty, uppercase, 4 digits, a number instead of a string, and 33 digits. A malformed
  // owner is refused, while an absent one reads as an empty digest.
  for (const char* owner : {R"("")", R"("5F2B0C9D8E7A6B5C4D3E2F1A0B9C8D7E")", R"("5f2b")", "17",
                            R"("5f2b0c9d8e7a6b5c4d3e2f1a0b9c8d7e0")"}) {
    EXPECT_THROW(ReadAnnouncement(
                     std::string(R"({"ServiceType":"t","ServiceName":"n","TCPPort":1,"TTL":5,)") +
                     R"("Owner":)" + owner + "}"),
                 RequestError)
        << owner;
  }
}

TEST(AnnouncementRequestTest, ReadsTheLibrarysRequestAndItsDefaults) {
  // As FastJsonEncoder writes it: CRLF, spaces, the solidus escaped.
  const Announced announced = ReadAnnouncement(
      "{\r\n  \"ServiceType\" : \"orva\\/Quam\",\r\n  \"ServiceName\" : \"q\",\r\n"
      "  \"Message\" : \"\",\r\n  \"TCPPort\" : 0,\r\n  \"TTL\" : 1\r\n}");
  // The escaped solidus is decoded, so the type holds a plain "/".
  EXPECT_EQ(announced.node.ServiceType, "orva/Quam");
  EXPECT_EQ(announced.node.HostName, "");
  // A request without JSON reads as the text "null", not as an empty string.
  EXPECT_EQ(announced.node.JSON, "null");
  EXPECT_EQ(announced.ttl_seconds, 1);

  // A withdrawal needs neither port nor TTL, and an unknown member is ignored.
  const NodeName name = ReadWithdrawal(R"({"ServiceType":"t","ServiceName":"n","Other":1})");
  EXPECT_EQ(name.ServiceType, "t");
  EXPECT_EQ(name.ServiceName, "n");
  EXPECT_THROW(ReadWithdrawal(R"({"ServiceType":"t"})"), RequestError);
}

TEST(AnnouncementRequestTest, AnswersAreJson) {
  // These compare exact text, so member order and the lack of spaces count too.
  EXPECT_EQ(WriteAcceptance(), R"({"Accepted":true})");
  EXPECT_EQ(WriteAcceptanceOfNoNode(), R"({"Accepted":true,"Found":false})");
  // "Retry" is left out unless asked for, and quotes in the reason are escaped.
  EXPECT_EQ(WriteRefusal("a \"b\""), R"({"Accepted":false,"Reason":"a \"b\""})");
  EXPECT_EQ(WriteRefusal("busy", true), R"({"Accepted":false,"Reason":"busy","Retry":true})");
}

}  // namespace
}  // namespace zeroconfig::service
