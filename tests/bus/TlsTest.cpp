// tls:// endpoints with real certificates: a trusted server with the right
// name serves, anything else is refused before a credential leaves.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "platform/bus/MessageClient.h"
#include "platform/text/DString.h"
#include "support/Certificates.h"
#include "support/FakeServers.h"
#include "support/NatsServer.h"
#include "support/Responder.h"
#include "support/ScopedBusUrl.h"

namespace zeroconfig::testing {
namespace {

using ORVA::DString;
using ORVA::ServiceBus::Controller::FixedMessageClient;
using ORVA::ServiceBus::Controller::SendStatus;

// Runs two TLS servers for the whole suite, one whose certificate fits its address and one whose
// certificate names another host, and judges one request at a time against them. A test first puts
// a CA file in place with ScopedTrust and then calls Send, which sets the endpoint, makes a fresh
// client and reduces the outcome to a status. The CA file travels through the process environment,
// so it must be set before a client or responder connects.
constexpr char kPassword[] = "S3cr3t-tls-9q";
constexpr int kTimeOut = 5000;

// SSL_CERT_FILE, which names the CAs OpenSSL trusts, set for one scope.
class ScopedTrust {
 public:
  explicit ScopedTrust(const std::string& ca_file) {
    // The old value is copied before setenv runs, because the pointer from getenv may not survive
    // it. An unset variable leaves saved_ empty.
    if (const char* old = std::getenv("SSL_CERT_FILE")) saved_ = old;
    setenv("SSL_CERT_FILE", ca_file.c_str(), 1);
  }
  // A copy would restore the variable a second time, so the type cannot be copied.
  ScopedTrust(const ScopedTrust&) = delete;
  ScopedTrust& operator=(const ScopedTrust&) = delete;
  ~ScopedTrust() {
    // A variable that was absent is removed again, since an empty path is not the same as no
    // setting.
    if (saved_) {
      setenv("SSL_CERT_FILE", saved_->c_str(), 1);
    } else {
      unsetenv("SSL_CERT_FILE");
    }
  }

 private:
  std::optional<std::string> saved_;
};

class TlsTest : public ::testing::Test {
 protected:
  // The certificates come first because the arguments of both servers are built from them;
  // tear-down runs the other way round.
  static void SetUpTestSuite() {
    certificates_ = std::make_unique<Certificates>();
    trusted_ = std::make_unique<NatsServer>(
        TlsServerArguments(certificates_->server_certificate(), certificates_->server_key()));
    misnamed_ = std::make_unique<NatsServer>(
        TlsServerArguments(certificates_->misnamed_certificate(), certificates_->misnamed_key()));
  }
  static void TearDownTestSuite() {
    misnamed_.reset();
    trusted_.reset();
    certificates_.reset();
  }

  // One answered send to `url` within `time_out`: its status.
  static SendStatus Send(const std::string& url, std::string* reply_text = nullptr,
                         int time_out = kTimeOut) {
    // Declared before the client, so the endpoint stays in force until the client has been
    // destroyed.
    const ScopedBusUrl endpoint(url);
    FixedMessageClient client(UnusedLoopbackPort(), 1);
    DString reply;
    client.Send("Tls", 1, DString("q"), reply, time_out);
    // The size is passed along, so a zero byte in the reply would not cut the text short.
    if (reply_text != nullptr) *reply_text = std::string(reply.data(), reply.size());
    return client.LastStatus();
  }

  static std::string TlsUrl(const char* host, int port) {
    return std::string("tls://") + host + ":" + std::to_string(port);
  }

  static inline std::unique_ptr<Certificates> certificates_;
  static inline std::unique_ptr<NatsServer> trusted_;
  static inline std::unique_ptr<NatsServer> misnamed_;
};

TEST_F(TlsTest, TrustedServerWithTheRightNameServes) {
  const ScopedTrust trust(certificates_->ca_file());
  const Responder peer(TlsUrl("127.0.0.1", trusted_->port()), "Tls.1", Responder::Answer("safe"));
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    std::string reply;
    EXPECT_EQ(Send(TlsUrl(host, trusted_->port()), &reply), SendStatus::Sent);
    EXPECT_EQ(reply, "safe");
  }
}

TEST_F(TlsTest, UntrustedMisnamedOrPlainServersAreRefused) {
  const NatsServer plain;
  // The first case keeps the right server but trusts another CA. The next two trust the right CA
  // but reach the misnamed server, once by name and once by address. The last reaches a server
  // started without TLS arguments.
  const struct {
    const char* label;
    std::string ca_file;
    std::string url;
  } cases[] = {
      {"a CA that did not sign the certificate", certificates_->other_ca_file(),
       TlsUrl("127.0.0.1", trusted_->port())},
      {"a certificate for another host name", certificates_->ca_file(),
       TlsUrl("localhost", misnamed_->port())},
      {"a certificate for another address", certificates_->ca_file(),
       TlsUrl("127.0.0.1", misnamed_->port())},
      {"a server without TLS", certificates_->ca_file(), TlsUrl("127.0.0.1", plain.port())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const ScopedTrust trust(c.ca_file);
    EXPECT_EQ(Send(c.url), SendStatus::Failed);
  }
}

TEST_F(TlsTest, PasswordNeverReachesAServerThatOffersNoTls) {
  const ScopedTrust trust(certificates_->ca_file());
  const RecordingServer impostor;
  const std::string url =
      std::string("tls://app:") + kPassword + "@127.0.0.1:" + std::to_string(impostor.port());
  EXPECT_EQ(Send(url), SendStatus::Failed);
  EXPECT_EQ(impostor.Received().find(kPassword), std::string::npos) << impostor.Received();
  // nats:// is the caller's choice of plain text, and shows what the
  // impostor would have received.
  Send("nats://app:" + std::string(kPassword) + "@127.0.0.1:" + std::to_string(impostor.port()),
       nullptr, 300);
  // The control for the check above: had the impostor recorded nothing at all, the missing
  // password would prove nothing.
  EXPECT_NE(impostor.Received().find(kPassword), std::string::npos) << impostor.Received();
}

}  // namespace
}  // namespace zeroconfig::testing
