#include "platform/bus/SharedConnection.h"

#include "platform/NoDestructor.h"
#include "platform/bus/InboxSubject.h"

namespace ORVA::ServiceBus::Controller {

ConnectionHolder& SharedConnection::Holder() {
  // Never destroyed, so that neither exit nor a send still running on
  // another thread at exit meets a closed connection.
  static Utility::NoDestructor<ConnectionHolder> holder;
  return *holder;
}

std::shared_ptr<BusConnection> SharedConnection::Borrow(const std::vector<std::string>& endpoints,
                                                        const std::string& source_id,
                                                        BusConnection::Deadline deadline,
                                                        SendStatus& failure) {
  const ConnectionSettings settings{endpoints, source_id, "", InboxPrefix()};
  return Holder().Borrow(settings, deadline, failure);
}

}  // namespace ORVA::ServiceBus::Controller
