#pragma once

#include <cstdint>
#include <vector>

#include "iterator/Iterator.h"
#include "json/EscJson.h"

namespace ORVA {

// Writes a one-level JSON object. Each member is formatted into its final
// text when it is set; rendering only joins the stored texts:
//
//   {<CR><LF>  "Key" : "text",<CR><LF>  "Number" : 7<CR><LF>}
//
// Keys are written unchanged; text values are escaped with ESC_JSON. Setting
// a key twice stores two members.
template <typename S>
class FastJsonEncoder {
 public:
  FastJsonEncoder() = default;
  FastJsonEncoder(const FastJsonEncoder&) = default;
  FastJsonEncoder& operator=(const FastJsonEncoder&) = default;
  virtual ~FastJsonEncoder() = default;

  // Adds a number member, written in decimal digits.
  void Set(const char* Key, std::uint32_t Value) {
    S text = BeginMember(Key);
    text.Append(S::From(Value));
    m_arMember.push_back(std::move(text));
  }

  // Adds a text member, its value escaped.
  void Set(const char* Key, const S& Value) {
    const S escaped = ESC_JSON(Value, Value.GetLength());
    S text = BeginMember(Key);
    text.Append('"').Append(escaped).Append('"');
    m_arMember.push_back(std::move(text));
  }

  // The member texts joined with ",".
  S ToStringOfElement() const {
    S result;
    result.GetBuffer(kRenderReserve);
    for (auto it = Iterator::From(m_arMember); !it.IsEmpty(); it.Next()) {
      if (it.index != 0) result.Append(",");
      result.Append(*it.current);
    }
    return result;
  }

  // The whole object; the closing brace stands on a line of its own.
  S ToString() const {
    S result;
    result.GetBuffer(kRenderReserve);
    result.Append("{").Append(ToStringOfElement()).Append("\r\n}");
    return result;
  }

 private:
  static constexpr int kMemberReserve = 64;
  static constexpr int kRenderReserve = 10240;

  // A new member text up to and including the colon and its spaces.
  static S BeginMember(const char* Key) {
    S text;
    text.GetBuffer(kMemberReserve);
    text.Append("\r\n  ").Append('"').Append(Key).Append('"').Append(" : ");
    return text;
  }

  std::vector<S> m_arMember;
};

}  // namespace ORVA
