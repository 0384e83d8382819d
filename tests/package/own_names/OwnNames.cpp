// A program with a string class of its own named DString, as the library's
// inner string is: the library keeps its names in its own namespace, so both
// link into one program. Without a bus the query comes back empty.
#include <zeroconfig/ZeroConfig.h>

#include <iostream>
#include <string>
#include <vector>

class DString {
 public:
  DString(const char* text);  // NOLINT(google-explicit-constructor): used as text.
  DString& Append(const char* text);
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

DString::DString(const char* text) : text_(text) {}

DString& DString::Append(const char* text) {
  text_ += text;
  return *this;
}

int main() {
  using ORVA::ZeroConfig::ServiceNode;
  using ORVA::ZeroConfig::ServiceTypeID;
  using ORVA::ZeroConfig::ZeroConfig;

  std::vector<ServiceNode> nodes;
  const int count = ZeroConfig::Query(ServiceTypeID::Kelvo, nodes);
  DString line("own DString, ");
  line.Append(std::to_string(count).c_str()).Append(" node(s)");
  std::cout << line.text() << '\n';
  return 0;
}
