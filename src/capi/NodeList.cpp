// The C interface's list: creating, freeing, reading and appending.

#include "capi/NodeList.h"

#include <memory>
#include <new>

namespace ORVA::ZeroConfig::CInterface {
namespace {

// A string must not be built from a null pointer, so a null text from C becomes an empty one.
const char* TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

// The values are matched to zc_node by position, so their order must follow its declaration. The
// pointers hold only while `node` lives and its strings stay unchanged.
zc_node RecordOf(const ServiceNode& node) noexcept {
  return {node.ServiceName.c_str(),
          node.ServiceType.c_str(),
          node.DisplayText.c_str(),
          node.HostName.c_str(),
          node.IPAddress.c_str(),
          node.IsLocal,
          node.IsOnline,
          node.TCPPort,
          node.JSON.c_str()};
}

// The reverse of RecordOf, but owning: the result keeps no pointer into the C record.
ServiceNode NodeOf(const zc_node& node) {
  ServiceNode record;
  record.ServiceName = TextOrEmpty(node.ServiceName);
  record.ServiceType = TextOrEmpty(node.ServiceType);
  record.DisplayText = TextOrEmpty(node.DisplayText);
  record.HostName = TextOrEmpty(node.HostName);
  record.IPAddress = TextOrEmpty(node.IPAddress);
  record.IsLocal = node.IsLocal;
  record.IsOnline = node.IsOnline;
  record.TCPPort = node.TCPPort;
  record.JSON = TextOrEmpty(node.JSON);
  return record;
}

}  // namespace ORVA::ZeroConfig::CInterface

namespace {

using ORVA::ZeroConfig::CInterface::NodeOf;
using ORVA::ZeroConfig::CInterface::RecordOf;

}  // namespace

extern "C" {

zc_node_list* zc_node_list_new(void) {
  // The nothrow form returns null when memory runs out, so the caller must test the handle.
  return std::unique_ptr<zc_node_list>(new (std::nothrow) zc_node_list()).release();
}

void zc_node_list_free(zc_node_list* list) { std::unique_ptr<zc_node_list> owned(list); }

size_t zc_node_list_count(const zc_node_list* list) {
  // A null list counts as empty, so a loop up to this count never runs on it.
  return list != nullptr ? list->nodes.size() : 0;
}

bool zc_node_list_get(const zc_node_list* list, size_t index, zc_node* node) {
  // With three nodes, indexes 0 to 2 pass and 3 is refused; on a refusal `*node` is left
  // untouched.
  if (list == nullptr || node == nullptr || index >= list->nodes.size()) return false;
  *node = RecordOf(list->nodes[index]);
  // The record borrows its texts from the list, so it must not be used after the list is changed
  // or freed.
  return true;
}

zc_status zc_node_list_append(zc_node_list* list, const zc_node* node) {
  if (list == nullptr || node == nullptr) return ZC_INVALID_ARGUMENT;
  try {
    // The copy is complete before push_back touches the list, so a copy that fails leaves the list
    // as it was.
    list->nodes.push_back(NodeOf(*node));
    return ZC_OK;
  } catch (const std::bad_alloc&) {
    return ZC_OUT_OF_MEMORY;
  }
}

}  // extern "C"
