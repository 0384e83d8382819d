#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/tree/Document.h"
#include "platform/tree/ParseBuffers.h"

namespace {

using ORVA::Utility::Document;
using ORVA::Utility::ParseBufferPool;
using ORVA::Utility::ParseBuffers;
namespace Tape = ORVA::Utility::Tape;

using Clock = ParseBufferPool::Clock;

// A set whose text area holds `bytes` (allocated, never written).
std::unique_ptr<ParseBuffers> SetOf(std::size_t bytes) {
  auto buffers = std::make_unique<ParseBuffers>();
  buffers->text.bytes = std::make_unique_for_overwrite<char[]>(bytes);
  buffers->text.capacity = bytes;
  return buffers;
}

// The parse's outcome as text: the document's UTF-8 text with its padding,
// its tape and its compactness, or the fault it threw.
std::string Outcome(Document (*parse)(std::string_view), std::string_view text) {
  try {
    const Document document = parse(text);
    std::string outcome(document.text, document.length + Tape::kPadding);
    for (std::uint32_t i = 0; i < document.Skip(0); ++i) {
      outcome +=
          ' ' + std::to_string(document.At(i).pos) + ':' + std::to_string(document.At(i).info);
    }
    return outcome + (document.compact ? " compact" : " spaced");
  } catch (const std::exception& error) {
    return std::string("fault: ") + error.what();
  }
}

std::string Nodes(std::size_t count, std::string_view host) {
  std::string text = R"({"ZeroConfig":{"Node":[)";
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) text += ',';
    text += R"({"HostName":")" + std::string(host) + std::to_string(i) + R"(","TCPPort":)" +
            std::to_string(i) + "}";
  }
  return text + "]}}";
}

// Sets written over by texts longer and shorter than the one before, valid
// or not, read exactly as documents of areas of their own.
TEST(ParseBuffersTest, PooledDocumentsReadAsDocumentsOfTheirOwn) {
  const std::vector<std::string> texts = {
      Nodes(2000, "ws"),
      "[1]",
      Nodes(10, "caf\xE9 \\u00e9 "),
      R"({"a": [1, 2, {"b": null}] , "c":"d"})",
      Nodes(3000, "h"),
      R"({"a":[1,2,]})",
      "true",
      "\"\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\"",
      "",
  };
  for (int round = 0; round < 2; ++round) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(text.substr(0, 60));
      EXPECT_EQ(Outcome(&Document::ParsePooled, text), Outcome(&Document::Parse, text));
    }
  }
}

// Threads parsing at once take sets from the pool and give them back while
// others do: each still reads only its own text.
TEST(ParseBuffersTest, ThreadsParsingAtOnceReadTheirOwnTexts) {
  std::vector<std::string> texts;
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < 8; ++i) {
    const std::string host = std::to_string(i) + "-";
    texts.push_back(Nodes(10 + 200 * i, host));
    expected.push_back(Outcome(&Document::Parse, texts.back()));
  }
  std::vector<int> mismatches(texts.size(), 0);
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < texts.size(); ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < 50; ++round) {
          const std::size_t i = (t + static_cast<std::size_t>(round)) % texts.size();
          if (Outcome(&Document::ParsePooled, texts[i]) != expected[i]) ++mismatches[t];
        }
      });
    }
  }
  EXPECT_EQ(mismatches, std::vector<int>(texts.size(), 0));
}

TEST(ParseBuffersTest, PoolKeepsTheLastSetsWithinItsBounds) {
  const Clock::time_point t0 = Clock::now();
  const std::size_t small = 4096;
  const std::size_t most = ParseBufferPool::kKeptBytes;
  const struct {
    const char* name;
    std::vector<std::size_t> given;   // the sets' bytes, given back in turn at t0
    std::chrono::milliseconds later;  // when they are taken
    std::vector<std::size_t> taken;   // the given sets each take returns (index), then none
  } cases[] = {
      {"the last given first", {small, small, small}, {}, {2, 1, 0}},
      {"at most kKeptSets",
       std::vector<std::size_t>(ParseBufferPool::kKeptSets + 1, small),
       {},
       {7, 6, 5, 4, 3, 2, 1, 0}},
      {"a set over the bound alone", {most + 1, small}, {}, {1}},
      {"sets over the bound together", {most / 4 * 3, most / 4 * 3, small}, {}, {2, 0}},
      {"kept until they are idle",
       {small, small},
       std::chrono::duration_cast<std::chrono::milliseconds>(ParseBufferPool::kIdleRelease) -
           std::chrono::milliseconds(1),
       {1, 0}},
      {"freed once idle",
       {small, small},
       std::chrono::duration_cast<std::chrono::milliseconds>(ParseBufferPool::kIdleRelease),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParseBufferPool pool;
    std::vector<const ParseBuffers*> given;
    for (const std::size_t bytes : c.given) {
      std::unique_ptr<ParseBuffers> set = SetOf(bytes);
      given.push_back(set.get());
      pool.GiveBack(std::move(set), t0);
    }
    for (const std::size_t index : c.taken) {
      const std::unique_ptr<ParseBuffers> set = pool.Take(t0 + c.later);
      EXPECT_EQ(set.get(), given[index]);
    }
    EXPECT_EQ(pool.Take(t0 + c.later), nullptr);
  }
}

}  // namespace
