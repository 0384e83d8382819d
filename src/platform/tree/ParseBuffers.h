// The areas a document is parsed into, and the pool that keeps them between parses.
#pragma once

// A parse writes the UTF-8 form of the text, simdjson's structural indexes
// and the tape; made afresh for each answer, these areas cost more than the
// parse itself on a large one (the allocator's and the kernel's work on
// memory not touched before). A document that is read and let go at once (a
// query's answer, a watch's message) takes its areas from the process's pool
// and gives them back when it goes, so that the next parse, on any thread,
// writes over memory already in use.
//
// What a pool keeps is bounded: at most kKeptSets sets, together at most
// kKeptBytes of written memory (a set that has grown past that alone is freed
// when given back), and a set left unused for kIdleRelease is freed at the
// next parse or release of any thread. The pool never waits: while another
// thread holds its lock a parse takes a new set, and a set given back then is
// freed.

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/text/Windows1252.h"
#include "platform/tree/Tape.h"

namespace ORVA::Utility {

struct ParseBuffers {
  Windows1252::Area text;  // the UTF-8 text and its padding
  Tape::Workspace tape;

  // The bytes of its areas that parses have written.
  std::size_t WrittenBytes() const noexcept { return text.capacity + tape.WrittenBytes(); }
};

class ParseBufferPool {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::size_t kKeptSets = 8;
  static constexpr std::size_t kKeptBytes = std::size_t{128} << 20;
  static constexpr std::chrono::seconds kIdleRelease{2};

  ParseBufferPool();

  // The process's pool, never destroyed: a parse on another thread may give
  // its set back during exit.
  static ParseBufferPool& Process();

  // The set given back last, or null when none is at hand. Frees the sets
  // unused since `now` - kIdleRelease.
  std::unique_ptr<ParseBuffers> Take(Clock::time_point now);
  // Keeps the set when the bounds allow, frees it otherwise; frees the sets
  // unused since `now` - kIdleRelease.
  void GiveBack(std::unique_ptr<ParseBuffers> buffers, Clock::time_point now) noexcept;

 private:
  struct Kept {
    std::unique_ptr<ParseBuffers> buffers;
    std::size_t bytes;
    Clock::time_point since;
  };
  using Sets = std::array<std::unique_ptr<ParseBuffers>, kKeptSets>;

  void TakeIdle(Clock::time_point now, Sets& idle) noexcept;

  std::mutex m_mutex;
  std::vector<Kept> m_kept;  // in the order they were given back
  std::size_t m_kept_bytes = 0;
};

// One set of buffers held by a document: its own, or one from the process's
// pool that goes back to it with the holder.
class HeldParseBuffers {
 public:
  // A set of its own, freed with the holder.
  static HeldParseBuffers Own();
  // A set from the process's pool (a new one when it has none at hand).
  static HeldParseBuffers FromPool();

  // Holds no set.
  HeldParseBuffers() noexcept = default;
  HeldParseBuffers(HeldParseBuffers&&) noexcept = default;
  HeldParseBuffers& operator=(HeldParseBuffers&& other) noexcept;
  ~HeldParseBuffers();

  ParseBuffers& operator*() const noexcept { return *m_buffers; }
  ParseBuffers* operator->() const noexcept { return m_buffers.get(); }

 private:
  HeldParseBuffers(std::unique_ptr<ParseBuffers> buffers, bool pooled) noexcept
      : m_buffers(std::move(buffers)), m_pooled(pooled) {}
  void GiveBack() noexcept;

  std::unique_ptr<ParseBuffers> m_buffers;
  bool m_pooled = false;
};

}  // namespace ORVA::Utility
