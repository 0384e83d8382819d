/*
 * Stores a client's port, instance and source ID, taking a null ID as the empty string.
 */
#include "servicebus/Client.h"

namespace ORVA::ServiceBus::Controller {

int Client::gDefMSTimeOut = 5000;

Client::Client(int port, int instance) : port_(port), instance_(instance) {}

Client::~Client() = default;

void Client::SetSourceID(const char* id) { source_id_ = id != nullptr ? id : ""; }

}  // namespace ORVA::ServiceBus::Controller
