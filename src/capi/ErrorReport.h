#pragma once

#include <cstddef>
#include <cstdint>

#include "zeroconfig/zeroconfig.h"

namespace ORVA::ZeroConfig::CInterface {

// Copies `text` into `into`, which holds `size` bytes (at least 1), NUL
// included, cut at a UTF-8 character boundary to fit.
void CopyCut(const char* text, char* into, std::size_t size) noexcept;

// Fills `error` (when not null) with `status`, `offset` and `message`, the
// message cut at a UTF-8 character boundary to fit.
void Report(zc_error* error, zc_status status, const char* message,
            std::int64_t offset = -1) noexcept;

// Maps the exception in flight to its status and message and reports it.
// Call only inside a catch block.
zc_status ReportCurrentException(zc_error* error) noexcept;

// The handle that `make` returns in a std::unique_ptr, handed over to the C
// caller with ZC_OK reported; null, with what `make` threw reported, when
// it throws.
template <typename Make>
auto HandOver(zc_error* error, Make make) noexcept -> decltype(make().release()) {
  try {
    auto made = make();
    Report(error, ZC_OK, "");
    return made.release();
  } catch (...) {
    ReportCurrentException(error);
    return nullptr;
  }
}

}  // namespace ORVA::ZeroConfig::CInterface
