// A program that ends with the library's bus connection open: it queries
// the bus that ORVA_BUS_URL names and returns from main, printing the count.
// With the argument "busy" another thread is still sending confirm commands
// over the connection as main returns.
#include <cstring>
#include <iostream>
#include <thread>
#include <vector>

#include "zeroconfig/ZeroConfig.h"

namespace {

using ORVA::ZeroConfig::ServiceNode;
using ORVA::ZeroConfig::ZeroConfig;

void ConfirmForever() {
  while (true) ZeroConfig::Confirm();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<ServiceNode> nodes;
  const std::int32_t count = ZeroConfig::Query("orva,Kelvo", nodes);
  if (argc > 1 && std::strcmp(argv[1], "busy") == 0) {
    std::thread(ConfirmForever).detach();
    ZeroConfig::Confirm();
  }
  std::cout << count << '\n';
  return 0;
}
