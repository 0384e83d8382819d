#include "platform/bus/SharedConnection.h"

#include "platform/NoDestructor.h"

namespace ORVA::ServiceBus::Controller {

ConnectionHolder& SharedConnection::Holder() {
  // Never destroyed, so that neither exit nor a send still running on
  // another thread at exit meets a closed connection.
  static Utility::NoDestructor<ConnectionHolder> holder;
  return *holder;
}

}  // namespace ORVA::ServiceBus::Controller
