#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/text/DString.h"
#include "protocol/AnswerParts.h"

namespace ORVA::ServiceBus::Controller {

// The parts of one answer as they arrive (see kAnswerInPartsHeader in
// protocol/BusProtocol.h), joined in the order of their numbers into the one
// answer they make. A part repeated is ignored; a part that disagrees with
// the first about the answer (its number of parts or size), is empty, has
// its end mark anywhere but on the last number, or would make the answer
// larger than it said or than ZeroConfig::kMaxAnswerBytes is a fault, which
// ends the answer. So the answer never takes more than its stated size,
// and never more than kMaxAnswerBytes, in memory.
class AnswerAssembly {
 public:
  enum class Step {
    Incomplete,  // more parts are due
    Complete,    // every part came: Take gives the answer
    Fault,       // the parts make no answer
  };

  Step Add(const ZeroConfig::AnswerPart& part, std::string_view bytes);

  // The joined answer, once Add said Complete.
  DString Take() { return std::move(joined_); }

 private:
  // Appends the parts that came early and follow on now.
  void JoinEarly();

  ZeroConfig::AnswerPart first_;
  DString joined_;                              // parts 1 to next_ - 1
  std::uint64_t next_ = 1;                      // the number joined next
  std::map<std::uint64_t, std::string> early_;  // parts beyond next_, by number
  std::uint64_t bytes_ = 0;                     // of every part taken
};

}  // namespace ORVA::ServiceBus::Controller
