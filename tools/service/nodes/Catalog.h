#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "NodesFile.h"

namespace zeroconfig::service {

// The nodes the service serves, from its nodes file. A reload replaces the
// list whole, so every query sees one consistent list, the old or the new.
class Catalog {
 public:
  // Loads the nodes file at `path`; an empty path names no file and gives
  // no nodes. Throws NodesFileError.
  explicit Catalog(std::string path);

  // Loads the file again and serves its nodes from now on; returns their
  // number. Throws NodesFileError and keeps the current list.
  std::size_t Reload();

  // The current list; it stays valid for the holder across reloads.
  std::shared_ptr<const std::vector<Node>> Nodes() const;

  const std::string& path() const noexcept { return path_; }

 private:
  const std::string path_;
  mutable std::mutex mutex_;
  std::shared_ptr<const std::vector<Node>> nodes_;
};

}  // namespace zeroconfig::service
