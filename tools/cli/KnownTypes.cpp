/*
 * Looks up which service type a caller probably meant when the one given is not known. MeantType
 * pools the values of the built-in table with the types it is passed and gives up at once on an
 * exact match. Otherwise it compares what remains of each type once the prefix is off, ignoring
 * case.
 */
#include "KnownTypes.h"

#include <algorithm>
#include <cctype>

#include "zeroconfig/ServiceTypeID.h"

namespace zeroconfig::cli {
namespace {

using ORVA::ZeroConfig::ServiceTypeID;

// A type without the family's prefix: "orva," or "orva-" (in any case).
std::string_view WithoutPrefix(std::string_view service_type) {
  // Stays in lower case, since the comparison lowers only the character taken from the text.
  constexpr std::string_view kFamily = "orva";
  // The strict size test ensures that a character follows the prefix, so "orva" alone comes back
  // whole.
  if (service_type.size() > kFamily.size() &&
      std::equal(kFamily.begin(), kFamily.end(), service_type.begin(),
                 [](char a, char b) { return std::tolower(static_cast<unsigned char>(b)) == a; }) &&
      (service_type[kFamily.size()] == ',' || service_type[kFamily.size()] == '-')) {
    return service_type.substr(kFamily.size() + 1);
  }
  return service_type;
}

// With both ends given, std::equal finds texts of different lengths unequal instead of reading
// past the shorter.
bool EqualWithoutCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

const std::array<KnownType, 8> kKnownTypes = {{
    {"Kelvo", ServiceTypeID::Kelvo},
    {"Drevo", ServiceTypeID::Drevo},
    {"Quam", ServiceTypeID::Quam},
    {"Silbo", ServiceTypeID::Silbo},
    {"Nerat", ServiceTypeID::Nerat},
    {"Ustrel", ServiceTypeID::Ustrel},
    {"Mabri", ServiceTypeID::Mabri},
    {"MabriHardware", ServiceTypeID::MabriHardware},
}};

std::optional<std::string> MeantType(std::string_view service_type,
                                     const std::vector<std::string>& service_types) {
  // Views only: the strings of `service_types` must stay unchanged until the result is copied out.
  std::vector<std::string_view> candidates;
  for (const KnownType& known : kKnownTypes) candidates.emplace_back(known.value);
  candidates.insert(candidates.end(), service_types.begin(), service_types.end());
  if (std::find(candidates.begin(), candidates.end(), service_type) != candidates.end()) {
    return std::nullopt;
  }
  const std::string_view rest = WithoutPrefix(service_type);
  // Built-in types come first, so they win over an equally close entry of `service_types`.
  for (const std::string_view candidate : candidates) {
    // "orva," leaves nothing after its prefix and gets no suggestion.
    if (!rest.empty() && EqualWithoutCase(rest, WithoutPrefix(candidate))) {
      return std::string(candidate);
    }
  }
  return std::nullopt;
}

}  // namespace zeroconfig::cli
