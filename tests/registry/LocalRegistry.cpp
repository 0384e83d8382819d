/*
 * Builds an in-process registry on a memory-backed log file and a named NATS connection, and reads
 * the log back. The log file is made first, then the connection, and the registry is given both
 * last, so a failure in either throws before a registry exists. LogText reads the descriptor the
 * log was given.
 */
#include "LocalRegistry.h"

#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

namespace zeroconfig::testing {
namespace {

tools::FileDescriptor OpenLogFile() {
  tools::FileDescriptor file(memfd_create("local-registry-log", MFD_CLOEXEC));
  if (!file.valid()) throw std::runtime_error("memfd_create failed");
  return file;
}

natsConnection* ConnectNamed(const std::string& url) {
  natsOptions* raw_options = nullptr;
  if (natsOptions_Create(&raw_options) != NATS_OK) throw std::runtime_error("natsOptions_Create");
  // Frees the options on every way out, the throws included; the connection returned is the
  // caller's to destroy.
  const std::unique_ptr<natsOptions, decltype(&natsOptions_Destroy)> options(raw_options,
                                                                             &natsOptions_Destroy);
  natsConnection* connection = nullptr;
  if (natsOptions_SetURL(options.get(), url.c_str()) != NATS_OK ||
      natsOptions_SetName(options.get(), LocalRegistry::kConnectionName) != NATS_OK ||
      natsConnection_Connect(&connection, options.get()) != NATS_OK) {
    throw std::runtime_error("cannot connect to " + url);
  }
  return connection;
}

}  // namespace

LocalRegistry::LocalRegistry(const std::string& url, const TestClock& clock,
                             service::RegistrySettings settings)
    : log_file_(OpenLogFile()),
      connection_(ConnectNamed(url), &natsConnection_Destroy),
      log_(false, log_file_.get()),
      registry_(connection_.get(), log_, std::move(settings), clock) {}

std::string LocalRegistry::LogText() const {
  std::string text;
  char buffer[65536];
  // pread takes its own offset and leaves the descriptor's alone, so reading does not move where
  // the log writes next.
  for (off_t offset = 0;;) {
    const ssize_t count = pread(log_file_.get(), buffer, sizeof buffer, offset);
    if (count <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(count));
    offset += count;
  }
}

}  // namespace zeroconfig::testing
