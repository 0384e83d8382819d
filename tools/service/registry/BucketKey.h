#pragma once

#include <string>
#include <string_view>

namespace zeroconfig::service {

// The bucket key of an announced node: a key holds only letters, digits and
// a few marks, so the type and the name go into it in lowercase
// hexadecimal, "<type>.<name>".
std::string KeyOf(std::string_view service_type, std::string_view service_name);

// The type and the name of `key`; false for a key that KeyOf did not make.
bool NameOfKey(std::string_view key, std::string& service_type, std::string& service_name);

}  // namespace zeroconfig::service
