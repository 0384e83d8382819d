/*
 * Pins down how a JSON file of nodes is read and, above all, the exact text of the errors, with
 * line and column. Most cases start from one correct node, kNode, and change a single member of
 * its text with NodeWith or NodeWithout, so the expected columns depend on the spelling and
 * spacing of kNode. The text goes to ParseNodes, or to ReadNodesFile where the set of required
 * members varies. The last tests use real files, to check what LoadNodesFile and ReadRegularFile
 * refuse before there is any text to parse.
 */
#include <gtest/gtest.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "NodesFile.h"
#include "RegularFile.h"
#include "support/TempDirectory.h"

namespace zeroconfig::service {
namespace {

// A node with every member right; the cases below break one thing at a time.
constexpr char kNode[] =
    R"({"ServiceName": "kelvo-main", "ServiceType": "orva,Kelvo", "DisplayText": "Main", )"
    R"("HostName": "ws01", "IPAddress": "10.0.0.1", "TCPPort": 7400, "IsLocal": true, )"
    R"("IsOnline": false, "Message": {"Slots": [1, 2]}})";

// `base` with the text of member `name` replaced by `value` (raw JSON).
std::string NodeWith(const std::string& name, const std::string& value, std::string node = kNode) {
  // Searches for the name with its quotes, so ServiceName cannot match inside another word. The
  // member must be present in `node`.
  const std::size_t key = node.find('"' + name + '"');
  // The 4 covers the two quotes of the name, the colon and the space, which puts `start` on the
  // first character of the value.
  const std::size_t start = key + name.size() + 4;
  // A value ends where the next member's comma, space and quote begin. Message is the last member
  // and ends just before the closing brace instead. As the replacement is raw text, a value such
  // as "h", "Hostname": "h" also slips in a further member.
  const std::size_t end = name == "Message" ? node.size() - 1 : node.find(", \"", start);
  return node.replace(start, end - start, value);
}

// kNode without member `name`.
std::string NodeWithout(const std::string& name) {
  std::string node = kNode;
  const std::size_t key = node.find('"' + name + '"');
  // The cut ends at the next member, so this works for each member except Message, which has none
  // after it.
  const std::size_t end = node.find(", \"", key);
  // The 2 takes the comma and space along and leaves the next member's opening quote in place.
  return node.erase(key, end + 2 - key);
}

struct BrokenFile {
  // Becomes the test's name, so it must be unique and hold only letters, digits and underscores.
  const char* label;
  std::string text;
  // The whole message, position included, not just a part of it.
  std::string error;
};

// GoogleTest finds this by argument-dependent lookup and prints the label in place of the struct's
// raw bytes. It must stay in the namespace of BrokenFile.
void PrintTo(const BrokenFile& file, std::ostream* out) { *out << file.label; }

class NodesFileFaultTest : public ::testing::TestWithParam<BrokenFile> {};

// The messages are compared in full, so a change of wording or position fails here. A file that is
// read without an error reaches FAIL.
TEST_P(NodesFileFaultTest, NamesFilePositionAndFault) {
  try {
    ParseNodes(GetParam().text, "nodes.json");
    FAIL() << "accepted: " << GetParam().text;
  } catch (const NodesFileError& error) {
    EXPECT_EQ(error.what(), GetParam().error);
  }
}

// Lines and columns count from 1. In the one-line cases the "[" takes column 1, so a character at
// offset n of the node stands in column n + 2: the TCPPort value is at offset 138 and is reported
// at 140. A wrong value is placed at the value, a repeated or unknown member at its name, and a
// missing member at the start of its node. In MessageBroken the second comma is 9 characters into
// a message that starts at 193, which gives 202. MessageTooDeep opens 65 arrays, one more than
// allowed.
INSTANTIATE_TEST_SUITE_P(
    Faults, NodesFileFaultTest,
    ::testing::Values(
        BrokenFile{"Empty", "", "nodes.json:1:1: the file must hold a JSON array of nodes"},
        BrokenFile{"Object", "\n  {}", "nodes.json:2:3: the file must hold a JSON array of nodes"},
        BrokenFile{"NodeNotObject", "[\n  1]", "nodes.json:2:3: node 1 is not a JSON object"},
        BrokenFile{"TextAfterArray", "[]\n[]",
                   "nodes.json:2:1: unexpected text after the array of nodes"},
        BrokenFile{"ArrayNotClosed", "[\n" + std::string(kNode) + ",\n",
                   "nodes.json:3:1: invalid JSON: the text ends where a value was expected"},
        BrokenFile{"StringNotClosed", "[\n  {\"ServiceName\": \"a}]",
                   "nodes.json:2:19: invalid JSON: unterminated string"},
        BrokenFile{"MissingComma", "[{\"ServiceName\": \"a\" \"ServiceType\": \"t\"}]",
                   "nodes.json:1:22: invalid JSON: expected ',' or '}' after an object member, "
                   "found '\"'"},
        BrokenFile{"InvalidUtf8", "[\n  {\"HostName\": \"z\xC3(rich\"}]",
                   "nodes.json:2:18: the text is not valid UTF-8"},
        BrokenFile{"UnknownMember", "[" + NodeWith("HostName", "\"h\", \"Hostname\": \"h\"") + "]",
                   "nodes.json:1:101: node 1 has an unknown member \"Hostname\""},
        BrokenFile{"MemberTwice", "[" + NodeWith("HostName", "\"h\", \"HostName\": \"h\"") + "]",
                   "nodes.json:1:101: node 1 has the member \"HostName\" twice"},
        BrokenFile{"MissingMember",
                   "[" + std::string(kNode) + ",\n " + NodeWithout("IPAddress") + "]",
                   "nodes.json:2:2: node 2 lacks the member \"IPAddress\""},
        BrokenFile{"TextNotString", "[" + NodeWith("ServiceType", "7") + "]",
                   "nodes.json:1:47: node 1: \"ServiceType\" must be a string"},
        BrokenFile{"PortAsText", "[" + NodeWith("TCPPort", "\"7400\"") + "]",
                   "nodes.json:1:140: node 1: \"TCPPort\" must be an integer from 0 to 65535"},
        BrokenFile{"PortTooLarge", "[" + NodeWith("TCPPort", "65536") + "]",
                   "nodes.json:1:140: node 1: \"TCPPort\" must be an integer from 0 to 65535"},
        BrokenFile{"PortNegative", "[" + NodeWith("TCPPort", "-1") + "]",
                   "nodes.json:1:140: node 1: \"TCPPort\" must be an integer from 0 to 65535"},
        BrokenFile{"PortFraction", "[" + NodeWith("TCPPort", "74.5") + "]",
                   "nodes.json:1:140: node 1: \"TCPPort\" must be an integer from 0 to 65535"},
        BrokenFile{"FlagAsText", "[" + NodeWith("IsLocal", "\"true\"") + "]",
                   "nodes.json:1:157: node 1: \"IsLocal\" must be true or false"},
        BrokenFile{"FlagMisspelt", "[" + NodeWith("IsOnline", "fals") + "]",
                   "nodes.json:1:175: node 1: \"IsOnline\" must be true or false"},
        // Placed at the fault inside the message, which starts at column 193.
        BrokenFile{"MessageBroken", "[" + NodeWith("Message", "{\"a\": [1,, 2]}") + "]",
                   "nodes.json:1:202: node 1: \"Message\" is not valid JSON: expected a value, "
                   "found ','"},
        BrokenFile{"MessageBadLiteral", "[" + NodeWith("Message", "nul") + "]",
                   "nodes.json:1:193: node 1: \"Message\" is not valid JSON: invalid literal "
                   "(expected null)"},
        BrokenFile{"SameTypeAndName",
                   "[\n" + NodeWith("ServiceName", R"("a")") + ",\n" + std::string(kNode) +
                       ",\n  " + NodeWith("DisplayText", R"("Other")") + "]",
                   "nodes.json:4:3: node 3 has the type and name of node 2"},
        BrokenFile{"MessageTooDeep",
                   "[" + NodeWith("Message", std::string(65, '[') + std::string(65, ']')) + "]",
                   "nodes.json:1:193: node 1: \"Message\" nests deeper than 64 levels"}),
    [](const ::testing::TestParamInfo<BrokenFile>& test) { return test.param.label; });

TEST(NodesFileTest, ReadsEveryMember) {
  // Nested NodeWith calls change two members of one node. Type and name together must be unique,
  // so the second and third nodes get new names, while the fourth may keep kelvo-main because its
  // type differs.
  const std::string text =
      "[\n" + std::string(kNode) + ",\n" +
      NodeWith("Message", R"("standby")", NodeWith("ServiceName", R"("kelvo-2")")) + ",\n" +
      NodeWith("HostName", R"("z\u00fcrich-ws")", NodeWith("ServiceName", R"("kelvo-3")")) + ",\n" +
      NodeWith("Message", "null", NodeWith("ServiceType", R"("orva,Drevo")")) + "\n]\n";
  const std::vector<Node> nodes = ParseNodes(text, "nodes.json");
  // Stops the test here if the number is wrong, as the lines below index up to nodes[3].
  ASSERT_EQ(nodes.size(), 4u);
  EXPECT_EQ(nodes[0].ServiceName, "kelvo-main");
  EXPECT_EQ(nodes[0].ServiceType, "orva,Kelvo");
  EXPECT_EQ(nodes[0].DisplayText, "Main");
  EXPECT_EQ(nodes[0].HostName, "ws01");
  EXPECT_EQ(nodes[0].IPAddress, "10.0.0.1");
  EXPECT_EQ(nodes[0].TCPPort, 7400);
  // kNode gives the two flags opposite values, so mixing them up would be noticed.
  EXPECT_TRUE(nodes[0].IsLocal);
  EXPECT_FALSE(nodes[0].IsOnline);
  // The message is kept as compact JSON, whatever its kind.
  EXPECT_EQ(nodes[0].JSON, R"({"Slots":[1,2]})");
  // A message that is a string keeps its quotes, because the field holds JSON text and not the
  // decoded value.
  EXPECT_EQ(nodes[1].JSON, R"("standby")");
  EXPECT_EQ(nodes[2].HostName, "z\xC3\xBCrich-ws");
  // A null message is kept as the text null, not as an empty string.
  EXPECT_EQ(nodes[3].JSON, "null");
  // An array without nodes is valid and space around it is allowed, whereas an empty text is an
  // error, as the Empty case above shows.
  EXPECT_TRUE(ParseNodes(" [ ] ", "nodes.json").empty());
}

// The members an announcer's file may omit, and the faults both rule sets
// share; without a locator, simdjson names a broken Message at its start.
TEST(NodesFileReaderTest, AnnouncedNodesNeedOnlyTypeNameAndPort) {
  using ORVA::ZeroConfig::NodeMembers;
  // Enough under kAnnounced; under kEvery the same text fails, and DisplayText is the first member
  // reported as lacking.
  const std::string minimal = R"({"ServiceType": "t", "ServiceName": "n", "TCPPort": 7})";
  // The first three cases show that the member set decides what may be left out, not what may be
  // present: a node with every member is also read under kAnnounced.
  const struct {
    const char* label;
    std::string text;
    NodeMembers members;
    std::string error;  // empty: read
  } cases[] = {
      {"MinimalAnnounced", "[" + minimal + "]", NodeMembers::kAnnounced, ""},
      {"MinimalInTheServicesFile", "[" + minimal + "]", NodeMembers::kEvery,
       "nodes.json:1:2: node 1 lacks the member \"DisplayText\""},
      {"EveryMemberAnnounced", "[" + std::string(kNode) + "]", NodeMembers::kAnnounced, ""},
      {"NoPort", R"([{"ServiceType": "t", "ServiceName": "n"}])", NodeMembers::kAnnounced,
       "nodes.json:1:2: node 1 lacks the member \"TCPPort\""},
      {"MemberTwice", R"([{"ServiceType": "t", "ServiceName": "n", "TCPPort": 7, "TCPPort": 8}])",
       NodeMembers::kAnnounced, "nodes.json:1:57: node 1 has the member \"TCPPort\" twice"},
      {"SameTypeAndName", "[" + minimal + ",\n" + minimal + "]", NodeMembers::kAnnounced,
       "nodes.json:2:1: node 2 has the type and name of node 1"},
      {"MessageBroken", "[" + NodeWith("Message", "{\"a\": [1,, 2]}") + "]",
       NodeMembers::kAnnounced,
       "nodes.json:1:193: node 1: \"Message\" is not valid JSON: " +
           std::string(simdjson::error_message(simdjson::TAPE_ERROR))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      // With a null last argument the broken message is placed at its start, column 193;
      // ParseNodes places the same text's fault at column 202.
      const auto nodes = ORVA::ZeroConfig::ReadNodesFile(c.text, "nodes.json", c.members, nullptr);
      // Reached only if nothing was thrown, so a case that expects an error fails here.
      EXPECT_EQ(c.error, "");
      ASSERT_EQ(nodes.size(), 1u);
    } catch (const ORVA::ZeroConfig::NodesFileError& error) {
      EXPECT_EQ(error.what(), c.error);
    }
  }
}

TEST(NodesFileOnDiskTest, LoadsARegularFileOnly) {
  const testing::TempDirectory directory;
  const std::string good = directory.Write("nodes.json", "[" + std::string(kNode) + "]");
  EXPECT_EQ(LoadNodesFile(good).size(), 1u);

  const std::string fifo = (directory.path() / "fifo").string();
  // Asserted, because without the pipe its case below would meet a missing file and a different
  // error.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The order matters: the truncate below picks large.json by its index, 3.
  const struct {
    std::string path;
    std::string error;
  } refused[] = {
      {(directory.path() / "missing.json").string(), "No such file or directory"},
      {directory.path().string(), "not a regular file"},
      // A pipe would block a reader that waits for a writer; it is refused at once.
      {fifo, "not a regular file"},
      // Refused by its size, before it is read (sparse, so the test stays cheap).
      {directory.Write("large.json", ""),
       "the file holds 67108865 bytes, more than the limit of 64 MiB"},
  };
  // Grows the empty file to one byte over the limit: 64 * 1024 * 1024 + 1 = 67108865, the size in
  // the expected message.
  ASSERT_EQ(truncate(refused[3].path.c_str(), tools::kMaxFileSize + 1), 0);
  for (const auto& file : refused) {
    try {
      LoadNodesFile(file.path);
      // Records the failure and goes on, so the remaining paths are still tried.
      ADD_FAILURE() << "accepted " << file.path;
    } catch (const NodesFileError& error) {
      // These faults concern the file as a whole, so the message has the path but no line or
      // column.
      EXPECT_EQ(error.what(), file.path + ": " + file.error);
    }
  }
}

// The limit itself is allowed: 4 bytes pass a limit of 4 and are refused by a limit of 3.
TEST(RegularFileTest, ReadsAFileUpToTheLimit) {
  const testing::TempDirectory directory;
  const std::string path = directory.Write("four", "1234");
  EXPECT_EQ(tools::ReadRegularFile(path, 4), "1234");
  try {
    tools::ReadRegularFile(path, 3);
    ADD_FAILURE() << "read a file over the limit";
  } catch (const tools::FileError& error) {
    // A small limit is given in bytes, while the one for node files above reads as 64 MiB.
    EXPECT_EQ(error.what(), path + ": the file holds 4 bytes, more than the limit of 3 bytes");
  }
}

}  // namespace
}  // namespace zeroconfig::service
