/*
 * Makes the keys and certificates of the TLS tests by running the openssl program step by step in
 * the object's temporary folder. The two CAs come first, because signing a server certificate
 * needs the first one's certificate and key. A step that fails throws and so ends the
 * construction.
 */
#include "support/Certificates.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "support/ToolProcess.h"

namespace zeroconfig::testing {

namespace {

// The openssl program on PATH.
std::string OpenSsl() {
  const char* path = std::getenv("PATH");
  std::string rest = path != nullptr ? path : "/usr/bin:/bin";
  // For "/a:/b" this tries "/a/openssl", then "/b/openssl"; the last entry has no colon, so the
  // rest becomes empty and ends the loop.
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string candidate = rest.substr(0, colon) + "/openssl";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    rest = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
  }
  throw std::runtime_error("openssl not found on PATH");
}

void Run(const std::vector<std::string>& arguments) {
  const ToolProcess::Result result = ToolProcess::Run(OpenSsl(), arguments);
  if (result.status != 0) throw std::runtime_error("openssl failed: " + result.err);
}

}  // namespace

Certificates::Certificates() {
  // With -x509 the request signs itself, and -nodes leaves the key without a passphrase, which
  // nobody could type in here.
  const auto make_ca = [this](const char* name) {
    Run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
         std::string("/CN=") + name, "-keyout", File(name) + ".key", "-out", File(name) + ".pem"});
  };
  make_ca("ca");
  make_ca("other-ca");
  const auto make_server = [this](const std::string& name, const std::string& names) {
    // The extensions go into a file for the signing step, as "x509 -req" does not take them from
    // the request by default.
    const std::string extensions =
        directory_.Write(name + ".ext", "subjectAltName=" + names +
                                            "\nbasicConstraints=CA:FALSE\n"
                                            "extendedKeyUsage=serverAuth\n");
    Run({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=zeroconfig test server", "-keyout",
         File(name.c_str()) + ".key", "-out", File(name.c_str()) + ".csr"});
    Run({"x509", "-req", "-days", "2", "-in", File(name.c_str()) + ".csr", "-CA", ca_file(),
         "-CAkey", File("ca.key"), "-CAcreateserial", "-extfile", extensions, "-out",
         File(name.c_str()) + ".pem"});
  };
  make_server("server", "DNS:localhost,IP:127.0.0.1");
  make_server("misnamed", "DNS:bus.invalid");
}

std::vector<std::string> TlsServerArguments(const std::string& certificate,
                                            const std::string& key) {
  return {"--tls", "--tlscert", certificate, "--tlskey", key};
}

}  // namespace zeroconfig::testing
