#pragma once

// Readings of another process and of a folder, for the benchmarks that
// compare the footprint of the service, nats-server and etcd.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

namespace zeroconfig::bench {

// VmRSS of process `pid`, in bytes.
inline std::size_t ResidentBytesOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string field; status >> field;) {
    if (field == "VmRSS:") {
      std::size_t kilobytes = 0;
      status >> kilobytes;
      return kilobytes * 1024;
    }
  }
  return 0;
}

// The bytes of disk the files under `folder` take (their allocated blocks).
inline std::size_t DiskBytesOf(const std::filesystem::path& folder) {
  std::size_t bytes = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    struct stat file {};
    if (entry.is_regular_file() && stat(entry.path().c_str(), &file) == 0) {
      bytes += static_cast<std::size_t>(file.st_blocks) * 512;
    }
  }
  return bytes;
}

}  // namespace zeroconfig::bench
