#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Answer.h"
#include "Request.h"
#include "ServiceConnection.h"

namespace zeroconfig::service {
namespace {

// The query request exactly as the library writes it.
std::string LibraryQuery(const std::string& service_type) {
  return "{\r\n  \"ServiceType\" : \"" + service_type + "\"\r\n}";
}

TEST(RequestTest, ReadsTheServiceTypeOfAQuery) {
  const struct {
    std::string payload;
    std::string service_type;
  } cases[] = {
      {LibraryQuery("orva,Kelvo"), "orva,Kelvo"},
      // Windows-1252 on the bus, UTF-8 for the comparison with the nodes file.
      {LibraryQuery("Z\xFCrich"), "Z\xC3\xBCrich"},
      {LibraryQuery("a\\\"b\\\\c"), "a\"b\\c"},
      {R"({"Other": 1, "ServiceType": ""})", ""},
  };
  for (const auto& request : cases) {
    EXPECT_EQ(ReadQueryRequest(request.payload), request.service_type) << request.payload;
  }
}

TEST(RequestTest, RefusesWhatIsNoQueryOrConfirm) {
  const struct {
    std::string payload;
    std::string fault;  // the start of the error message
  } queries[] = {
      {"", "not valid JSON: "},
      {"garbage", "not valid JSON: "},
      {"{\"ServiceType\": \"a\"", "not valid JSON: "},
      {"[\"orva,Kelvo\"]", "not a JSON object"},
      {"{}", "no member \"ServiceType\""},
      {R"({"ServiceType": 7})", "the member \"ServiceType\" is not a string"},
  };
  for (const auto& query : queries) {
    try {
      ReadQueryRequest(query.payload);
      ADD_FAILURE() << "accepted " << query.payload;
    } catch (const RequestError& error) {
      EXPECT_EQ(std::string(error.what()).rfind(query.fault, 0), 0u) << error.what();
    }
  }
  EXPECT_NO_THROW(ReadConfirmCommand("{\r\n  \"Command\" : 7520\r\n}"));
  for (const std::string command : {"", "{}", R"({"Command": 7521})", R"({"Command": "7520"})",
                                    R"({"ServiceType": "orva,Kelvo"})"}) {
    EXPECT_THROW(ReadConfirmCommand(command), RequestError) << command;
  }
}

Node MakeNode(std::string name, std::string type, std::string host, std::string message) {
  Node node;
  node.ServiceName = std::move(name);
  node.ServiceType = std::move(type);
  node.DisplayText = "Display";
  node.HostName = std::move(host);
  node.IPAddress = "10.0.0.1";
  node.TCPPort = 7400;
  node.IsLocal = true;
  node.JSON = std::move(message);
  return node;
}

TEST(AnswerTest, CarriesTheNodesOfTheTypeInWindows1252) {
  const std::vector<Node> nodes = {
      MakeNode("a", "orva,Kelvo", "z\xC3\xBCrich", R"({"Slots":[1,2]})"),
      MakeNode("b", "orva,Drevo", "ws02", "null"),
      // U+6771 is not in Windows-1252: it travels as an escape.
      MakeNode("c", "orva,Kelvo", "\xE6\x9D\xB1-\"ws\"", R"("standby")"),
  };
  const Answer kelvo = WriteAnswer(nodes, "orva,Kelvo");
  EXPECT_EQ(kelvo.node_count, 2u);
  EXPECT_EQ(kelvo.text, R"({"ZeroConfig":{"Node":[)"
                        R"({"ServiceName":"a","ServiceType":"orva,Kelvo","DisplayText":"Display",)"
                        "\"HostName\":\"z\xFCrich\","
                        R"("IPAddress":"10.0.0.1","TCPPort":7400,"IsLocal":true,"IsOnline":false,)"
                        R"("Message":{"Slots":[1,2]}},)"
                        R"({"ServiceName":"c","ServiceType":"orva,Kelvo","DisplayText":"Display",)"
                        R"("HostName":"\u6771-\"ws\"",)"
                        R"("IPAddress":"10.0.0.1","TCPPort":7400,"IsLocal":true,"IsOnline":false,)"
                        R"("Message":"standby"}]}})");

  // Types are compared exactly.
  const Answer none = WriteAnswer(nodes, "orva,kelvo");
  EXPECT_EQ(none.node_count, 0u);
  EXPECT_EQ(none.text, R"({"ZeroConfig":{"Node":[]}})");
}

TEST(BusAddressTest, RedactsUserInformation) {
  const struct {
    const char* url;
    const char* redacted;
  } cases[] = {
      {"nats://127.0.0.1:4222", "nats://127.0.0.1:4222"},
      {"nats://user:secret@bus:4222", "nats://bus:4222"},
      {"nats://token@bus:4222", "nats://bus:4222"},
      {"nats://user:p@ss@bus:4222", "nats://bus:4222"},
      // nats.c reads everything before the last '@' as user information.
      {"tls://user:secret@bus:4222/a@b", "tls://b"},
      {"user:secret@bus:4222", "bus:4222"},
  };
  for (const auto& url : cases) EXPECT_EQ(RedactUrl(url.url), url.redacted) << url.url;
}

}  // namespace
}  // namespace zeroconfig::service
