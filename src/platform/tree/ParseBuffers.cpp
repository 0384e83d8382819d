// The pool of parse buffers: a short list under a lock that is never waited for.
#include "platform/tree/ParseBuffers.h"

#include <array>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/NoDestructor.h"

namespace ORVA::Utility {

namespace {

class Pool {
 public:
  using Clock = std::chrono::steady_clock;
  using Sets = std::array<std::unique_ptr<ParseBuffers>, ParseBuffers::kKeptSets>;

  Pool() { m_kept.reserve(ParseBuffers::kKeptSets); }

  // The set given back last, or null when none is at hand.
  std::unique_ptr<ParseBuffers> Take() {
    Sets idle;  // freed after the lock
    std::unique_ptr<ParseBuffers> taken;
    {
      const std::unique_lock lock(m_mutex, std::try_to_lock);
      if (!lock.owns_lock()) return nullptr;
      TakeIdle(idle);
      if (!m_kept.empty()) {
        taken = std::move(m_kept.back().buffers);
        m_kept_bytes -= m_kept.back().bytes;
        m_kept.pop_back();
      }
    }
    return taken;
  }

  // Keeps the set when the bounds allow it; frees it otherwise.
  void GiveBack(std::unique_ptr<ParseBuffers> buffers) noexcept {
    Sets idle;  // freed after the lock
    const std::size_t bytes = buffers->WrittenBytes();
    {
      const std::unique_lock lock(m_mutex, std::try_to_lock);
      if (!lock.owns_lock()) return;
      TakeIdle(idle);
      if (m_kept.size() < ParseBuffers::kKeptSets &&
          bytes <= ParseBuffers::kKeptBytes - m_kept_bytes) {
        m_kept.push_back({std::move(buffers), bytes, Clock::now()});
        m_kept_bytes += bytes;
      }
    }
  }

 private:
  struct Kept {
    std::unique_ptr<ParseBuffers> buffers;
    std::size_t bytes;
    Clock::time_point since;
  };

  // Moves the sets unused for kIdleRelease to `idle` (the oldest lie first).
  void TakeIdle(Sets& idle) noexcept {
    if (m_kept.empty() || Clock::now() - m_kept.front().since < ParseBuffers::kIdleRelease) return;
    const Clock::time_point limit = Clock::now() - ParseBuffers::kIdleRelease;
    std::size_t count = 0;
    while (count < m_kept.size() && m_kept[count].since < limit) ++count;
    for (std::size_t i = 0; i < count; ++i) {
      m_kept_bytes -= m_kept[i].bytes;
      idle[i] = std::move(m_kept[i].buffers);
    }
    m_kept.erase(m_kept.begin(), m_kept.begin() + static_cast<std::ptrdiff_t>(count));
  }

  std::mutex m_mutex;
  std::vector<Kept> m_kept;  // in the order they were given back
  std::size_t m_kept_bytes = 0;
};

// Never destroyed: a parse on another thread may give its set back during exit.
Pool& ThePool() {
  static NoDestructor<Pool> pool;
  return *pool;
}

}  // namespace

HeldParseBuffers HeldParseBuffers::Own() {
  return HeldParseBuffers(std::make_unique<ParseBuffers>(), false);
}

HeldParseBuffers HeldParseBuffers::FromPool() {
  std::unique_ptr<ParseBuffers> buffers = ThePool().Take();
  if (buffers == nullptr) buffers = std::make_unique<ParseBuffers>();
  return HeldParseBuffers(std::move(buffers), true);
}

HeldParseBuffers& HeldParseBuffers::operator=(HeldParseBuffers&& other) noexcept {
  if (this != &other) {
    GiveBack();
    m_buffers = std::move(other.m_buffers);
    m_pooled = other.m_pooled;
  }
  return *this;
}

HeldParseBuffers::~HeldParseBuffers() { GiveBack(); }

void HeldParseBuffers::GiveBack() noexcept {
  if (m_pooled && m_buffers != nullptr) ThePool().GiveBack(std::move(m_buffers));
  m_buffers.reset();
}

}  // namespace ORVA::Utility
