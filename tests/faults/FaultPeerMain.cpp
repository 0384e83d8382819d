// A ZeroConfig peer for the fault tests, in a process of its own so that its
// connection, threads and memory stay out of what a test measures of itself:
//
//   zeroconfig_fault_peer URL KIND SIZE
//
// answers every query on the bus at URL with MadeAnswer(KIND, SIZE) and
// writes "ready" to stderr once it is subscribed. It runs until it is killed.

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>

#include "Answers.h"
#include "protocol/BusProtocol.h"
#include "support/Responder.h"

int main(int argc, char** argv) {
  using zeroconfig::testing::Responder;
  if (argc != 4) {
    std::fputs("usage: zeroconfig_fault_peer URL KIND SIZE\n", stderr);
    return 2;
  }
  try {
    const Responder peer(argv[1], ORVA::ZeroConfig::kQuerySubject,
                         Responder::Answer(zeroconfig::testing::MadeAnswer(
                             argv[2], static_cast<std::size_t>(std::stoull(argv[3])))));
    std::fputs("ready\n", stderr);
    std::fflush(stderr);
    for (;;) pause();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zeroconfig_fault_peer: %s\n", error.what());
    return 1;
  }
}
