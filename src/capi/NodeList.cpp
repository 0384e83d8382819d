// The C interface's list: creating, freeing, reading and appending.

#include "capi/NodeList.h"

#include <memory>
#include <new>

namespace {

using ORVA::ZeroConfig::ServiceNode;

// Assigning a null pointer to a std::string is undefined behaviour, so a null text is replaced
// first.
const char* TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

extern "C" {

zc_node_list* zc_node_list_new(void) {
  // The nothrow form gives null when memory runs out, where plain new would throw into the C
  // caller.
  return std::unique_ptr<zc_node_list>(new (std::nothrow) zc_node_list()).release();
}

// The unique_ptr deletes the list at the end of its scope and does nothing for null.
void zc_node_list_free(zc_node_list* list) { std::unique_ptr<zc_node_list> owned(list); }

size_t zc_node_list_count(const zc_node_list* list) {
  return list != nullptr ? list->nodes.size() : 0;
}

bool zc_node_list_get(const zc_node_list* list, size_t index, zc_node* node) {
  if (list == nullptr || node == nullptr || index >= list->nodes.size()) return false;
  const ServiceNode& record = list->nodes[index];
  // The pointers borrow the record's own buffers. When the vector grows, its records move, and a
  // short text stored inside its string object moves with them, which is why a later append can
  // leave these pointers dangling.
  node->ServiceName = record.ServiceName.c_str();
  node->ServiceType = record.ServiceType.c_str();
  node->DisplayText = record.DisplayText.c_str();
  node->HostName = record.HostName.c_str();
  node->IPAddress = record.IPAddress.c_str();
  node->IsLocal = record.IsLocal;
  node->IsOnline = record.IsOnline;
  node->TCPPort = record.TCPPort;
  node->JSON = record.JSON.c_str();
  return true;
}

zc_status zc_node_list_append(zc_node_list* list, const zc_node* node) {
  if (list == nullptr || node == nullptr) return ZC_INVALID_ARGUMENT;
  try {
    // Filled completely before it joins the list, so a failed text copy leaves the list unchanged.
    // It also allows `node` to point at texts of this same list, since they are copied before
    // push_back can move them.
    ServiceNode record;
    record.ServiceName = TextOrEmpty(node->ServiceName);
    record.ServiceType = TextOrEmpty(node->ServiceType);
    record.DisplayText = TextOrEmpty(node->DisplayText);
    record.HostName = TextOrEmpty(node->HostName);
    record.IPAddress = TextOrEmpty(node->IPAddress);
    record.IsLocal = node->IsLocal;
    record.IsOnline = node->IsOnline;
    record.TCPPort = node->TCPPort;
    record.JSON = TextOrEmpty(node->JSON);
    list->nodes.push_back(std::move(record));
    return ZC_OK;
  } catch (const std::bad_alloc&) {
    return ZC_OUT_OF_MEMORY;
  }
}

}  // extern "C"
