/*
 * Turns failures into the fixed-size error record of the C interface. A catch block calls
 * ReportCurrentException, which picks a status and passes it to Report, which in turn has CopyCut
 * fit the message.
 */
#include "capi/ErrorReport.h"

#include <cstddef>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>

#include "platform/tree/BSTTree.h"

namespace ORVA::ZeroConfig::CInterface {

void CopyCut(const char* text, char* into, std::size_t size) noexcept {
  std::size_t length = std::strlen(text);
  // With size 4 and the four bytes of "abé", length drops to 3, where the second byte of é stands,
  // then to 2, and "ab" is copied.
  if (length >= size) {
    length = size - 1;
    // Back to the first byte of a character: never half a UTF-8 sequence.
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  }
  std::memcpy(into, text, length);
  into[length] = '\0';
}

void Report(zc_error* error, zc_status status, const char* message, std::int64_t offset) noexcept {
  if (error == nullptr) return;
  error->status = status;
  error->offset = offset;
  CopyCut(message, error->message, ZC_ERROR_MESSAGE_SIZE);
}

zc_status ReportCurrentException(zc_error* error) noexcept {
  try {
    // Rethrows the exception being handled; with none in flight this ends the process.
    throw;
  } catch (const Utility::BSTParseError& fault) {
    Report(error, ZC_INVALID_ANSWER, fault.what(), static_cast<std::int64_t>(fault.Offset()));
    return ZC_INVALID_ANSWER;
  } catch (const std::length_error& fault) {
    // Must stand before std::exception, its base, which would otherwise catch it as ZC_FAILED.
    Report(error, ZC_ANSWER_TOO_LONG, fault.what());
    return ZC_ANSWER_TOO_LONG;
  } catch (const std::bad_alloc&) {
    Report(error, ZC_OUT_OF_MEMORY, "out of memory");
    return ZC_OUT_OF_MEMORY;
  } catch (const std::exception& fault) {
    Report(error, ZC_FAILED, fault.what());
    return ZC_FAILED;
  } catch (...) {
    Report(error, ZC_FAILED, "an unknown failure");
    return ZC_FAILED;
  }
}

}  // namespace ORVA::ZeroConfig::CInterface
