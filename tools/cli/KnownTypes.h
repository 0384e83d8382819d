#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zeroconfig::cli {

// A service type the library names: the ServiceTypeID constant and its value.
struct KnownType {
  const char* name;
  const char* value;
};

// The ServiceTypeID constants, in the order of their declaration.
extern const std::array<KnownType, 8> kKnownTypes;

// The type, built-in or one of `service_types` (those the service knows),
// that `service_type` differs from only by its prefix ("Kelvo" or
// "orva-kelvo" for "orva,Kelvo"), compared without case; none when
// `service_type` is one of them itself or resembles none.
std::optional<std::string> MeantType(std::string_view service_type,
                                     const std::vector<std::string>& service_types);

}  // namespace zeroconfig::cli
