#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zeroconfig::service {

// Why an announcement was refused, in the few kinds a metric labels it by.
enum class Refusal : std::size_t {
  Invalid,      // the request could not be read
  FileNode,     // the nodes file holds a node of that name
  Registry,     // the registry would not take it (full, or the name is taken)
  Unavailable,  // the bucket could not store it for the moment
};
inline constexpr std::array<std::string_view, 4> kRefusalNames = {"invalid", "file_node",
                                                                  "registry", "unavailable"};

// The announcements accepted and refused since the service started, counted
// by the handlers of any thread without a lock.
class AnnouncementCounts {
 public:
  void Accepted() noexcept { accepted_.fetch_add(1, std::memory_order_relaxed); }
  void Refused(Refusal why) noexcept {
    refused_[static_cast<std::size_t>(why)].fetch_add(1, std::memory_order_relaxed);
  }

  std::uint64_t accepted() const noexcept { return accepted_.load(std::memory_order_relaxed); }
  std::uint64_t refused(Refusal why) const noexcept {
    return refused_[static_cast<std::size_t>(why)].load(std::memory_order_relaxed);
  }

 private:
  std::atomic<std::uint64_t> accepted_{0};
  std::array<std::atomic<std::uint64_t>, kRefusalNames.size()> refused_{};
};

}  // namespace zeroconfig::service
