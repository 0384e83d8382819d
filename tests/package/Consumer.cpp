// A consumer of the installed library built with pkg-config's flags: it
// reaches every entry of the public headers, so that a missing export fails
// its link. Without a bus every query comes back empty, at once.
#include <servicebus/Client.h>
#include <zeroconfig/ZeroConfig.h>

#include <iostream>
#include <vector>

int main() {
  using ORVA::ZeroConfig::ServiceNode;
  using ORVA::ZeroConfig::ServiceTypeID;
  using ORVA::ZeroConfig::ZeroConfig;

  ORVA::ServiceBus::Controller::Client::gDefMSTimeOut = 2000;
  std::vector<ServiceNode> nodes;
  const int count = ZeroConfig::Query(ServiceTypeID::Kelvo, nodes) +
                    ZeroConfig::QueryLocal(ServiceTypeID::Quam, nodes) +
                    ZeroConfig::QueryRemote(ServiceTypeID::Drevo, nodes);
  std::cout << count << " node(s), confirm " << ZeroConfig::Confirm() << '\n';
  return 0;
}
