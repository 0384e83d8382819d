#pragma once

namespace ORVA::ZeroConfig {

// The service types a caller usually asks for. Each constant is a
// compile-time text usable as std::string, std::string_view or const char*.
// A query sends its service type as it stands; any other text is just as valid.
struct ServiceTypeID {
  static constexpr char Kelvo[] = "orva,Kelvo";
  static constexpr char Drevo[] = "orva,Drevo";
  static constexpr char Quam[] = "orva,Quam";
  static constexpr char Silbo[] = "orva,Silbo";
  static constexpr char Nerat[] = "orva-Nerat";
  static constexpr char Ustrel[] = "orva,Ustrel";
  static constexpr char Mabri[] = "orva-Mabri";
  static constexpr char MabriHardware[] = "orva-Mabri,Hardware";
};

}  // namespace ORVA::ZeroConfig
