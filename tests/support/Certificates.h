#pragma once

#include <string>
#include <vector>

#include "support/TempDirectory.h"

namespace zeroconfig::testing {

// Throwaway TLS material for one test binary, made with the openssl program
// (found on PATH) in a temporary folder that goes with the object:
//
//   - a CA, and a server certificate it signed for localhost and 127.0.0.1;
//   - a certificate signed by the same CA for another host name only;
//   - a second, unrelated CA, which trusts none of them.
//
// The constructor throws std::runtime_error when openssl fails.
class Certificates {
 public:
  Certificates();

  std::string ca_file() const { return File("ca.pem"); }
  std::string other_ca_file() const { return File("other-ca.pem"); }
  // For localhost and 127.0.0.1.
  std::string server_certificate() const { return File("server.pem"); }
  std::string server_key() const { return File("server.key"); }
  // For the host name "bus.invalid" only.
  std::string misnamed_certificate() const { return File("misnamed.pem"); }
  std::string misnamed_key() const { return File("misnamed.key"); }

 private:
  std::string File(const char* name) const { return (directory_.path() / name).string(); }

  TempDirectory directory_;
};

// nats-server arguments that make it require TLS with `certificate` and `key`.
std::vector<std::string> TlsServerArguments(const std::string& certificate, const std::string& key);

}  // namespace zeroconfig::testing
