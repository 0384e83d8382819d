// The implementation objects of simdjson that the tree holds for good, and the parsers they make.
#include "platform/tree/SimdjsonKernel.h"

#include <algorithm>
#include <array>
#include <new>
#include <string>

#include "platform/NoDestructor.h"

namespace ORVA::Utility::SimdjsonKernel {

namespace {

// Copies of simdjson's implementation objects for x86-64 (those its header
// declares for this compiler), one of them chosen.
class Kernels {
 public:
  Kernels() : m_chosen(Choose()) {}

  const simdjson::implementation& chosen() const noexcept { return *m_chosen; }

 private:
  // In simdjson's own order of preference.
  std::array<const simdjson::implementation*, 4> All() const noexcept {
    return {
#if SIMDJSON_IMPLEMENTATION_ICELAKE
      &m_icelake,
#else
      nullptr,
#endif
#if SIMDJSON_IMPLEMENTATION_HASWELL
          &m_haswell,
#else
          nullptr,
#endif
#if SIMDJSON_IMPLEMENTATION_WESTMERE
          &m_westmere,
#else
          nullptr,
#endif
          &m_fallback
    };
  }

  // simdjson's choice by its name; when this compiler's header lacks that
  // implementation, the best of the others that runs here.
  const simdjson::implementation* Choose() const {
    const std::string active = simdjson::get_active_implementation()->name();
    const auto kernels = All();
    for (const simdjson::implementation* kernel : kernels) {
      if (kernel != nullptr && kernel->name() == active) return kernel;
    }
    for (const simdjson::implementation* kernel : kernels) {
      if (kernel != nullptr && kernel->supported_by_runtime_system()) return kernel;
    }
    return &m_fallback;
  }

#if SIMDJSON_IMPLEMENTATION_ICELAKE
  simdjson::icelake::implementation m_icelake;
#endif
#if SIMDJSON_IMPLEMENTATION_HASWELL
  simdjson::haswell::implementation m_haswell;
#endif
#if SIMDJSON_IMPLEMENTATION_WESTMERE
  simdjson::westmere::implementation m_westmere;
#endif
  simdjson::fallback::implementation m_fallback;
  const simdjson::implementation* m_chosen;
};

const simdjson::implementation& Chosen() {
  static const NoDestructor<Kernels> kernels;
  return kernels->chosen();
}

}  // namespace

std::unique_ptr<simdjson::internal::dom_parser_implementation> NewParser(std::size_t capacity,
                                                                         std::size_t max_depth) {
  std::unique_ptr<simdjson::internal::dom_parser_implementation> parser;
  if (Chosen().create_dom_parser_implementation(capacity, max_depth, parser) != simdjson::SUCCESS) {
    throw std::bad_alloc();
  }
  return parser;
}

simdjson::dom::parser NewDomParser(std::size_t capacity) {
  simdjson::dom::parser parser;
  parser.implementation =
      NewParser(std::max<std::size_t>(capacity, simdjson::dom::MINIMAL_DOCUMENT_CAPACITY),
                simdjson::DEFAULT_MAX_DEPTH);
  return parser;
}

bool DomParserAccepts(std::string_view utf8) {
  simdjson::dom::parser parser = NewDomParser(utf8.size());
  const simdjson::error_code error = parser.parse(utf8.data(), utf8.size(), true).error();
  if (error == simdjson::MEMALLOC) throw std::bad_alloc();
  return error == simdjson::SUCCESS;
}

}  // namespace ORVA::Utility::SimdjsonKernel
