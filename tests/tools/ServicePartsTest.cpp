#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Answer.h"
#include "ListenAddress.h"
#include "Log.h"
#include "LogStamp.h"
#include "RepeatLimiter.h"
#include "Request.h"
#include "ServiceConnection.h"
#include "platform/bus/InboxSubject.h"
#include "protocol/BusProtocol.h"
#include "protocol/MessageDepth.h"
#include "support/ServiceTexts.h"
#include "support/Subjects.h"

namespace zeroconfig::service {
namespace {

using ORVA::ZeroConfig::NestingDepth;
using testing::BesideInbox;
using testing::Inbox;
using testing::Occurrences;
using testing::UnstampedLines;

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

TEST(RepeatLimiterTest, WritesABurstPerIntervalThenSumsUp) {
  using std::chrono::seconds;
  RepeatLimiter limiter(3, seconds(10));
  const RepeatLimiter::Clock::time_point start{};
  std::vector<bool> admitted;
  for (int i = 0; i < 5; ++i) {
    admitted.push_back(limiter.Admit("a", "line " + std::to_string(i), start + seconds(i)));
  }
  EXPECT_EQ(admitted, (std::vector<bool>{true, true, true, false, false}));
  // Another kind counts on its own.
  EXPECT_TRUE(limiter.Admit("b", "other", start + seconds(5)));
  EXPECT_TRUE(limiter.TakeSummaries(start + seconds(9)).empty());
  EXPECT_EQ(limiter.TakeSummaries(start + seconds(10)),
            std::vector<std::string>{"2 more like this in 10 s: line 3"});
  // A new interval starts with a new burst.
  EXPECT_TRUE(limiter.Admit("a", "again", start + seconds(11)));
  EXPECT_TRUE(limiter.TakeSummaries(RepeatLimiter::Clock::time_point::max()).empty());
}

// A pipe for a log, and a reader of it that starts when asked to.
class LogPipe {
 public:
  LogPipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    read_end_ = ends[0];
    write_end_ = ends[1];
  }
  ~LogPipe() {
    CloseWriteEnd();
    if (reader_.joinable()) reader_.join();
    close(read_end_);
  }
  int write_end() const { return write_end_; }
  // Starts the reader, which takes its first bytes `after` from now.
  void StartReading(std::chrono::milliseconds after = {}) {
    reader_ = std::thread([this, after] {
      std::this_thread::sleep_for(after);
      char buffer[65536];
      for (ssize_t count; (count = read(read_end_, buffer, sizeof buffer)) > 0;) {
        text_.append(buffer, static_cast<std::size_t>(count));
      }
    });
  }
  // Everything written, once the log is gone.
  std::string Text() {
    CloseWriteEnd();
    if (reader_.joinable()) reader_.join();
    return text_;
  }

 private:
  void CloseWriteEnd() {
    if (write_end_ >= 0) close(write_end_);
    write_end_ = -1;
  }

  int read_end_ = -1;
  int write_end_ = -1;
  std::thread reader_;
  std::string text_;
};

TEST(LogTest, AReaderThatFallsBehindCostsLinesNotTime) {
  LogPipe pipe;
  {
    const Log log(false, pipe.write_end());
    // Far more than the pipe and the queue hold; none of it may block.
    for (int i = 0; i < 100000; ++i) log.Event("query number " + std::to_string(i));
    pipe.StartReading();
  }
  const std::string text = pipe.Text();
  EXPECT_NE(text.find("Z zeroconfig-service: query number 0\n"), std::string::npos);
  EXPECT_NE(text.find(" log lines dropped: the log's reader fell behind\n"), std::string::npos);
  // Whole lines only, each stamped, the note of dropped lines as well.
  EXPECT_EQ(Occurrences(text, "\n"), Occurrences(text, "zeroconfig-service: "));
  EXPECT_EQ(UnstampedLines(text), std::vector<std::string>{});
}

TEST(LogTest, AStoppingLogGivesAReaderThatComesLateItsSecond) {
  using std::chrono::milliseconds;
  LogPipe pipe;
  {
    const Log log(false, pipe.write_end());
    for (int i = 0; i < 100000; ++i) log.Event("query number " + std::to_string(i));
    // The writer has waited on the full pipe for longer than its patience
    // before the log stops; the reader comes a moment after the stop.
    std::this_thread::sleep_for(milliseconds(1500));
    pipe.StartReading(milliseconds(200));
  }
  const std::string text = pipe.Text();
  EXPECT_NE(text.find("Z zeroconfig-service: query number 0\n"), std::string::npos);
  EXPECT_NE(text.find(" log lines dropped: the log's reader fell behind\n"), std::string::npos);
}

TEST(LogStampTest, WritesUtcToTheMillisecond) {
  using std::chrono::milliseconds;
  using std::chrono::system_clock;
  const struct {
    system_clock::time_point time;
    const char* stamp;
  } cases[] = {
      {system_clock::time_point(), "1970-01-01T00:00:00.000Z "},
      // 2026-12-25 07:14:31.123999 UTC: cut, not rounded, to the millisecond.
      {system_clock::time_point(std::chrono::microseconds(1798182871123999)),
       "2026-12-25T07:14:31.123Z "},
      {system_clock::time_point(milliseconds(951782400000)), "2000-02-29T00:00:00.000Z "},
  };
  const LogStamp stamp = LogStamp::For(-1);
  for (const auto& time : cases) EXPECT_EQ(stamp.At(time.time), time.stamp);
}

TEST(LogStampTest, KnowsTheJournalByTheDeviceAndInodeOfItsStream) {
  LogPipe pipe;
  struct stat status {};
  ASSERT_EQ(fstat(pipe.write_end(), &status), 0);
  const std::string device = std::to_string(status.st_dev);
  const std::string inode = std::to_string(status.st_ino);
  const struct {
    std::string journal_stream;
    bool journal;
  } cases[] = {
      {device + ':' + inode, true},
      {device + ':' + std::to_string(status.st_ino + 1), false},
      {std::to_string(status.st_dev + 1) + ':' + inode, false},
      {device + ':' + inode + "x", false},
      {device + inode, false},
      {":" + inode, false},
      {"", false},
  };
  for (const auto& stream : cases) {
    EXPECT_EQ(IsJournalStream(pipe.write_end(), stream.journal_stream.c_str()), stream.journal)
        << stream.journal_stream;
  }
  EXPECT_FALSE(IsJournalStream(pipe.write_end(), nullptr));
  // Another file than the journal's stream gets stamps.
  EXPECT_FALSE(IsJournalStream(STDIN_FILENO, (device + ':' + inode).c_str()));
}

TEST(LogStampTest, ALogToTheJournalIsNotStamped) {
  LogPipe pipe;
  struct stat status {};
  ASSERT_EQ(fstat(pipe.write_end(), &status), 0);
  const std::string stream = std::to_string(status.st_dev) + ':' + std::to_string(status.st_ino);
  ASSERT_EQ(setenv("JOURNAL_STREAM", stream.c_str(), 1), 0);
  pipe.StartReading();
  {
    const Log log(false, pipe.write_end());
    log.Event("loaded 3 nodes");
    log.Warning("unreadable query");
  }
  unsetenv("JOURNAL_STREAM");
  EXPECT_EQ(pipe.Text(),
            "zeroconfig-service: loaded 3 nodes\nzeroconfig-service: warning: unreadable query\n");
}

TEST(LogTest, BoundsFieldsLinesAndRepeatedWarnings) {
  LogPipe pipe;
  pipe.StartReading();
  {
    const Log log(true, pipe.write_end());
    const std::string huge(512 * 1024, '\x1B');
    for (int i = 0; i < 50; ++i) log.Warning("from " + LogField(huge));
    log.Warning(std::string(10000, 'x'));
    log.Event("quiet, so not written");
  }
  const std::string text = pipe.Text();
  EXPECT_EQ(Occurrences(text, "warning: from ???"), Log::kWarningBurst);
  EXPECT_EQ(Occurrences(text, "...(524288 bytes)\n"), Log::kWarningBurst);
  EXPECT_NE(text.find("warning: 40 more like this in 10 s: from ???"), std::string::npos);
  // Cut to kMaxLogLine bytes, the time stamp and the newline included.
  const std::size_t long_line = text.find("zeroconfig-service: warning: x");
  ASSERT_NE(long_line, std::string::npos);
  const std::size_t line_start = text.rfind('\n', long_line) + 1;
  EXPECT_EQ(text.find('\n', line_start) + 1 - line_start, Log::kMaxLogLine);
  EXPECT_EQ(text.find("quiet"), std::string::npos);
  EXPECT_LT(text.size(), 16u * 1024u);
}

TEST(MessageDepthTest, CountsArraysAndObjectsOutsideStrings) {
  const struct {
    std::string json;
    std::size_t depth;
  } cases[] = {
      {"1", 0},
      {R"("[{")", 0},
      {"[]", 1},
      {"{}", 1},
      {R"([[1],{"a":[2]}])", 3},
      {R"({"a\"[":"]","b":[]})", 2},
  };
  for (const auto& message : cases) {
    EXPECT_EQ(NestingDepth(message.json), message.depth) << message.json;
  }
}

using ORVA::ServiceBus::Controller::IsAnsweredInboxPrefix;
using ORVA::ServiceBus::Controller::IsInboxSubject;
using ORVA::ServiceBus::Controller::kMaxInboxPrefixBytes;
using ORVA::ServiceBus::Controller::kMaxReplySubjectBytes;

TEST(ReplySubjectTest, AnswersInboxesOnly) {
  const struct {
    std::string subject;
    bool answered;
  } cases[] = {
      {Inbox("Yt4sKq9bX2vLmN0pQrS1uW.17"), true},
      {Inbox("app.Yt4sKq9bX2vLmN0pQrS1uW.3"), true},
      {Inbox("a-b_c"), true},
      {"$JS.API.STREAM.DELETE." + ORVA::ZeroConfig::RegistryStream(), false},
      {ORVA::ZeroConfig::RegistryKeySubject("6f.64"), false},
      {ORVA::ZeroConfig::kQuerySubject, false},
      {ORVA::ZeroConfig::kInboxRoot, false},
      {ORVA::ZeroConfig::kInboxStart, false},
      {Inbox(".x"), false},
      {Inbox("x."), false},
      {Inbox("*"), false},
      {Inbox(">"), false},
      {Inbox("x y"), false},
      {std::string(ORVA::ZeroConfig::kRegistryInboxPrefix) + ".x", false},
      {Inbox(std::string(kMaxReplySubjectBytes, 'x')), false},
  };
  for (const auto& reply : cases) {
    EXPECT_EQ(IsInboxSubject(reply.subject), reply.answered) << reply.subject;
  }
}

// A client's inbox prefix is taken only when the service answers the reply
// subjects made under it.
TEST(ReplySubjectTest, InboxPrefixesTheServiceAnswers) {
  const struct {
    std::string prefix;
    bool answered;
  } cases[] = {
      {ORVA::ZeroConfig::kInboxRoot, true},
      {Inbox("app"), true},
      {Inbox("team-1.app_2"), true},
      {BesideInbox("_app"), false},
      {"INBOX.app", false},
      {ORVA::ZeroConfig::kInboxStart, false},
      {Inbox("app."), false},
      {Inbox("app.>"), false},
      {Inbox("app x"), false},
      {Inbox(std::string(kMaxInboxPrefixBytes - 7, 'x')), true},
      {Inbox(std::string(kMaxInboxPrefixBytes - 6, 'x')), false},
  };
  for (const auto& inbox : cases) {
    EXPECT_EQ(IsAnsweredInboxPrefix(inbox.prefix), inbox.answered) << inbox.prefix;
  }
}

// One address of each kind is taken as it stands; a malformed address, a
// list or a port out of range is refused, never read as something else.
TEST(ListenAddressTest, TakesOneAddressOfEachKindAndRefusesTheRest) {
  using Kind = ListenAddress::Kind;
  const struct {
    std::string text;
    std::optional<Kind> kind;  // none: refused
    std::string host;
    int port;
  } cases[] = {
      {"127.0.0.1:9464", Kind::IPv4, "127.0.0.1", 9464},
      {"[::1]:9466", Kind::IPv6, "::1", 9466},
      {"[fe80::1:2]:1", Kind::IPv6, "fe80::1:2", 1},
      {"localhost:65535", Kind::HostName, "localhost", 65535},
      {"metrics-1.example.org:9464", Kind::HostName, "metrics-1.example.org", 9464},
      {"999.1.1.1:9470", std::nullopt, "", 0},
      {"1.2.3:9470", std::nullopt, "", 0},
      {"127.0.0.1:9464,127.0.0.2:9464", std::nullopt, "", 0},
      {"::1:9466", std::nullopt, "", 0},
      {"[::1]", std::nullopt, "", 0},
      {"[not-v6]:9466", std::nullopt, "", 0},
      {"[127.0.0.1]:9466", std::nullopt, "", 0},
      {"-bad.example:9464", std::nullopt, "", 0},
      {"host name:9464", std::nullopt, "", 0},
      {":9464", std::nullopt, "", 0},
      {"127.0.0.1:0", std::nullopt, "", 0},
      {"127.0.0.1:65536", std::nullopt, "", 0},
      {"127.0.0.1:+80", std::nullopt, "", 0},
      {"127.0.0.1:", std::nullopt, "", 0},
      {"127.0.0.1", std::nullopt, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = ReadListenAddress(c.text);
    const auto* address = std::get_if<ListenAddress>(&read);
    if (!c.kind) {
      EXPECT_EQ(address, nullptr) << address->host;
      continue;
    }
    ASSERT_NE(address, nullptr) << std::get<std::string>(read);
    EXPECT_EQ(address->kind, *c.kind);
    EXPECT_EQ(address->host, c.host);
    EXPECT_EQ(address->port, c.port);
    EXPECT_EQ(address->ToString(), c.text);
  }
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
