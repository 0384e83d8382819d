// simdjson's parser for this processor, reached through objects that are never destroyed.
#pragma once

// simdjson picks one implementation object per process (icelake, haswell,
// westmere or fallback: the SIMD kernels this processor runs), a
// function-static object of its own that exit() destroys while other threads
// may still be parsing; a parse that reaches it then aborts the process
// ("pure virtual method called"). The library therefore calls simdjson's
// object once, to learn its choice (which honours
// SIMDJSON_FORCE_IMPLEMENTATION), and from then on only copies of the
// implementation objects of its own, held for the life of the process: every
// parse of the library (the tree's, and each DOM parser of an answer) runs on
// them. What those make (a parser implementation per parse) belongs to the
// caller.
//
// Every function may be called from any thread at any time, during exit too.

#include <simdjson.h>

#include <cstddef>
#include <memory>
#include <string_view>

// The implementation objects and the stage 1 interface are simdjson's
// internal ones, which may change in any release: this file and Tape.cpp
// were written against 3.0.1, and a different version stops the build here
// until the calls are checked against it.
static_assert(simdjson::SIMDJSON_VERSION_MAJOR == 3 && simdjson::SIMDJSON_VERSION_MINOR == 0 &&
                  simdjson::SIMDJSON_VERSION_REVISION == 1,
              "the tree uses simdjson's internal interfaces as of simdjson 3.0.1");

namespace ORVA::Utility::SimdjsonKernel {

// A new parser implementation (simdjson's stage 1 and stage 2) with room for
// a text of `capacity` bytes nested up to `max_depth` levels. Throws
// std::bad_alloc.
std::unique_ptr<simdjson::internal::dom_parser_implementation> NewParser(std::size_t capacity,
                                                                         std::size_t max_depth);

// A DOM parser that runs on such an implementation, sized for texts of up to
// `capacity` bytes (it grows for longer ones). Throws std::bad_alloc.
simdjson::dom::parser NewDomParser(std::size_t capacity);

// Whether simdjson's DOM parser accepts the UTF-8 text. Throws std::bad_alloc.
bool DomParserAccepts(std::string_view utf8);

}  // namespace ORVA::Utility::SimdjsonKernel
