// The pool of parse buffers: a short list under a lock that is never waited for.
#include "platform/tree/ParseBuffers.h"

#include "platform/NoDestructor.h"

namespace ORVA::Utility {

// Lends sets of parse areas to documents and takes them back for reuse. HeldParseBuffers draws a
// set through Take, or makes a new one when it gets null, and returns it through GiveBack when it
// is destroyed or assigned over. Both pool calls first move out sets idle too long, and
// m_kept_bytes must follow each change to m_kept.
ParseBufferPool::ParseBufferPool() { m_kept.reserve(kKeptSets); }

ParseBufferPool& ParseBufferPool::Process() {
  static NoDestructor<ParseBufferPool> pool;
  return *pool;
}

std::unique_ptr<ParseBuffers> ParseBufferPool::Take(Clock::time_point now) {
  Sets idle;  // freed after the lock
  std::unique_ptr<ParseBuffers> taken;
  const std::unique_lock lock(m_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return nullptr;
  TakeIdle(now, idle);
  if (!m_kept.empty()) {
    // Taking from the back reuses the newest set and lets the older ones at the front age until
    // they are freed.
    taken = std::move(m_kept.back().buffers);
    m_kept_bytes -= m_kept.back().bytes;
    m_kept.pop_back();
  }
  return taken;
}

void ParseBufferPool::GiveBack(std::unique_ptr<ParseBuffers> buffers,
                               Clock::time_point now) noexcept {
  Sets idle;  // freed after the lock, as `buffers` when it is not kept
  const std::size_t bytes = buffers->WrittenBytes();
  const std::unique_lock lock(m_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return;
  TakeIdle(now, idle);
  // (The reserved room takes the set without an allocation.)
  if (m_kept.size() < kKeptSets && bytes <= kKeptBytes - m_kept_bytes) {
    // The room left is found by subtraction, which cannot wrap because m_kept_bytes never exceeds
    // kKeptBytes.
    m_kept.push_back({std::move(buffers), bytes, now});
    m_kept_bytes += bytes;
  }
}

void ParseBufferPool::TakeIdle(Clock::time_point now, Sets& idle) noexcept {
  std::size_t count = 0;
  // Sets lie oldest first, so the scan can stop at the first one that is still fresh.
  while (count < m_kept.size() && now - m_kept[count].since >= kIdleRelease) {
    m_kept_bytes -= m_kept[count].bytes;
    idle[count] = std::move(m_kept[count].buffers);
    ++count;
  }
  m_kept.erase(m_kept.begin(), m_kept.begin() + static_cast<std::ptrdiff_t>(count));
}

HeldParseBuffers HeldParseBuffers::Own() {
  return HeldParseBuffers(std::make_unique<ParseBuffers>(), false);
}

HeldParseBuffers HeldParseBuffers::FromPool() {
  std::unique_ptr<ParseBuffers> buffers =
      ParseBufferPool::Process().Take(ParseBufferPool::Clock::now());
  if (buffers == nullptr) buffers = std::make_unique<ParseBuffers>();
  return HeldParseBuffers(std::move(buffers), true);
}

HeldParseBuffers& HeldParseBuffers::operator=(HeldParseBuffers&& other) noexcept {
  if (this != &other) {
    // The set held so far must go back before m_buffers and m_pooled are overwritten.
    GiveBack();
    m_buffers = std::move(other.m_buffers);
    m_pooled = other.m_pooled;
  }
  return *this;
}

HeldParseBuffers::~HeldParseBuffers() { GiveBack(); }

void HeldParseBuffers::GiveBack() noexcept {
  // A moved-from holder may still be marked as pooled, so the null test keeps it from returning
  // nothing to the pool.
  if (m_pooled && m_buffers != nullptr) {
    ParseBufferPool::Process().GiveBack(std::move(m_buffers), ParseBufferPool::Clock::now());
  }
  m_buffers.reset();
}

}  // namespace ORVA::Utility
