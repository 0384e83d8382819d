// The service and the command-line tool over tls:// with real certificates:
// both reach a trusted server, both refuse any other before the password
// leaves, and neither shows the password.

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "support/Certificates.h"
#include "support/FakeServers.h"
#include "support/NatsServer.h"
#include "support/ServiceTexts.h"
#include "support/TempDirectory.h"
#include "support/ToolProcess.h"

namespace zeroconfig::testing {
namespace {

// Set on the servers and put in each URL; the tests then search the output for this exact text.
constexpr char kPassword[] = "Pw-tls-S3cr3t-4v8n";

class TlsToolsTest : public ::testing::Test {
 protected:
  // Runs once for the suite. The certificates come first, because the servers are started with
  // their files; the teardown goes the other way round.
  static void SetUpTestSuite() {
    certificates_ = std::make_unique<Certificates>();
    std::vector<std::string> arguments =
        TlsServerArguments(certificates_->server_certificate(), certificates_->server_key());
    arguments.insert(arguments.end(), {"--user", "app", "--pass", kPassword});
    bus_ = std::make_unique<NatsServer>(arguments);
    // This server asks for no login, so a refusal can't come from a wrong password: it has to come
    // from the certificate.
    misnamed_ = std::make_unique<NatsServer>(
        TlsServerArguments(certificates_->misnamed_certificate(), certificates_->misnamed_key()));
  }
  static void TearDownTestSuite() {
    misnamed_.reset();
    bus_.reset();
    certificates_.reset();
  }

  // The host is the loopback address in every case, so that is the name a certificate has to
  // match.
  static std::string Url(const std::string& scheme, int port) {
    return scheme + "://app:" + kPassword + "@127.0.0.1:" + std::to_string(port);
  }

  // The environment of a tool that dials `url` and trusts `ca_file`.
  static std::vector<std::string> Environment(const std::string& url, const std::string& ca_file) {
    // OpenSSL reads SSL_CERT_FILE for its default CA file, so each case chooses whom the tools
    // trust without an option of theirs.
    return {"ORVA_BUS_URL=" + url, "SSL_CERT_FILE=" + ca_file};
  }

  static void ExpectNoPassword(const std::string& text) {
    EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
  }

  static inline std::unique_ptr<Certificates> certificates_;
  static inline std::unique_ptr<NatsServer> bus_;
  static inline std::unique_ptr<NatsServer> misnamed_;
  TempDirectory files_;
};

TEST_F(TlsToolsTest, ServiceAndToolMeetOverTls) {
  const std::vector<std::string> environment =
      Environment(Url("tls", bus_->port()), certificates_->ca_file());
  ToolProcess service(ZEROCONFIG_SERVICE_PATH,
                      {files_.Write("nodes.json", NodesFile("orva,Kelvo", {"a"}))}, environment);
  ASSERT_TRUE(service.WaitForStderr("serving ZeroConfig.7094")) << service.Stderr();

  const ToolProcess::Result query =
      ToolProcess::Run(ZEROCONFIG_CLI_PATH, {"query", "orva,Kelvo"}, environment);
  EXPECT_EQ(query.status, 0) << query.err;
  EXPECT_NE(query.out.find("a.example"), std::string::npos) << query.out;
  service.Signal(SIGTERM);
  EXPECT_EQ(service.Wait(), 0) << service.Stderr();
  // Checked after the service has ended, so its last lines are covered as well.
  ExpectNoPassword(query.out + query.err + service.Stderr());
}

TEST_F(TlsToolsTest, ServiceAndToolRefuseWhatTheyCannotTrust) {
  // Takes the same user and password, so a tool that fell back to a connection in the clear would
  // get in and the case would fail.
  const NatsServer plain({"--user", "app", "--pass", kPassword});
  const RecordingServer impostor;
  // In the last case the first server is one that the tools trust by itself; what they must refuse
  // is the mixture.
  const struct {
    const char* label;
    std::string url;
    std::string ca_file;
  } cases[] = {
      {"a CA that did not sign the certificate", Url("tls", bus_->port()),
       certificates_->other_ca_file()},
      {"a certificate for another host name", Url("tls", misnamed_->port()),
       certificates_->ca_file()},
      {"a server without TLS", Url("tls", plain.port()), certificates_->ca_file()},
      {"an impostor without TLS", Url("tls", impostor.port()), certificates_->ca_file()},
      {"tls:// and nats:// in one list", Url("tls", bus_->port()) + "," + Url("nats", plain.port()),
       certificates_->ca_file()},
  };
  // The file is valid, so the bus is the one reason left for the service not to start.
  const std::string nodes = files_.Write("nodes.json", NodesFile("orva,Kelvo", {"a"}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<std::string> environment = Environment(c.url, c.ca_file);
    const ToolProcess::Result service =
        ToolProcess::Run(ZEROCONFIG_SERVICE_PATH, {nodes}, environment);
    // The same status as for a bus that can't be reached; a bad nodes file would give 2.
    EXPECT_EQ(service.status, 1) << service.err;
    EXPECT_NE(service.err.find("error: "), std::string::npos) << service.err;
    const ToolProcess::Result query = ToolProcess::Run(
        ZEROCONFIG_CLI_PATH, {"query", "--timeout", "1000", "orva,Kelvo"}, environment);
    EXPECT_NE(query.status, 0) << query.err;
    ExpectNoPassword(service.out + service.err + query.out + query.err);
  }
  // Looks at what was sent rather than at what was printed: the tools may have connected to the
  // impostor, but the password must not be among the bytes it got.
  ExpectNoPassword(impostor.Received());
}

}  // namespace
}  // namespace zeroconfig::testing
