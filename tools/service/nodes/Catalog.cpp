/*
 * Holds the served nodes as an immutable list behind a shared pointer that Reload swaps under the
 * mutex.
 */
#include "Catalog.h"

#include <utility>

namespace zeroconfig::service {
namespace {

// The file's nodes; none without a file.
std::vector<Node> LoadNodes(const std::string& path) {
  return path.empty() ? std::vector<Node>() : LoadNodesFile(path);
}

}  // namespace

Catalog::Catalog(std::string path)
    : path_(std::move(path)), nodes_(std::make_shared<const std::vector<Node>>(LoadNodes(path_))) {}

std::size_t Catalog::Reload() {
  // Loading comes before the lock, so queries keep getting the old list meanwhile, and a throw
  // leaves nodes_ as it was.
  auto nodes = std::make_shared<const std::vector<Node>>(LoadNodes(path_));
  const std::size_t count = nodes->size();
  const std::lock_guard<std::mutex> lock(mutex_);
  nodes_ = std::move(nodes);
  return count;
}

std::shared_ptr<const std::vector<Node>> Catalog::Nodes() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return nodes_;
}

}  // namespace zeroconfig::service
