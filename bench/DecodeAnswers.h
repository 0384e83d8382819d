#pragma once

// The answers the decoding benchmarks decode: `count` nodes as the reference
// service writes them (compact JSON, Windows-1252), with the variety a real
// answer has: ports and flags as numbers, booleans or text, an empty display
// text now and then, a "Message" object, and a Windows-1252 byte or a \u
// escape in every tenth display text. Every character lies inside the code
// page and every "Message" object has its keys in sorted order, so that every
// decoder (nlohmann's sorts keys) builds the same records.

#include <cstddef>
#include <string>

namespace bench {

inline std::string MakeAnswer(std::size_t count) {
  std::string text = R"({"ZeroConfig":{"Node":[)";
  for (std::size_t i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    if (i != 0) text += ',';
    text += R"({"ServiceName":"Kelvo-)" + n + R"(","ServiceType":"orva,Kelvo","DisplayText":")";
    if (i % 10 == 3) {
      text += "Caf\xE9 \\u00e9 scanner " + n;  // Windows-1252 byte and \u escape
    } else if (i % 7 != 5) {
      text += "Scanner " + n;
    }  // else empty: the host name stands in
    text += R"(","HostName":"ws)" + n + R"(.plant.example","IPAddress":"10.)" +
            std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." +
            std::to_string(i % 256) + R"(","TCPPort":)";
    text += i % 3 == 0 ? "\"104\"" : std::to_string(1024 + i % 50000);
    text += R"(,"IsLocal":)";
    text += i % 4 == 0 ? "\"true\"" : (i % 4 == 1 ? "false" : (i % 4 == 2 ? "true" : "\"0\""));
    text += R"(,"IsOnline":true,"Message":{"Jobs":[)" + std::to_string(i % 5) + "," +
            std::to_string(i % 9) + R"(],"Load":)" + std::to_string(i % 100) +
            R"(,"State":"Ready"}})";
  }
  text += "]}}";
  return text;
}

}  // namespace bench
