#pragma once

// A registry in the test's own process, on a connection of its own and
// with a clock the test drives, so that its nodes age and expire as the
// test advances the clock rather than as the wall clock passes. Its log is
// kept for the test to read.

#include <nats/nats.h>

#include <memory>
#include <string>

#include "FileDescriptor.h"
#include "Log.h"
#include "Registry.h"
#include "support/TestClock.h"

namespace zeroconfig::testing {

class LocalRegistry {
 public:
  // The name its connection gives the server (see MessagesSentBy).
  static constexpr char kConnectionName[] = "local registry";

  // Opens the registry on `url`; throws service::RegistryError as the
  // registry does.
  LocalRegistry(const std::string& url, const TestClock& clock,
                service::RegistrySettings settings = {1, 20000, "here"});
  LocalRegistry(const LocalRegistry&) = delete;
  LocalRegistry& operator=(const LocalRegistry&) = delete;

  service::Registry& registry() { return registry_; }
  // What it has logged so far.
  std::string LogText() const;

 private:
  using Connection = std::unique_ptr<natsConnection, decltype(&natsConnection_Destroy)>;

  const tools::FileDescriptor log_file_;
  const Connection connection_;
  const service::Log log_;
  // Last, so that it goes before what it uses.
  service::Registry registry_;
};

}  // namespace zeroconfig::testing
