#include "zeroconfig/Verdict.h"

#include <simdjson.h>

#include <string_view>

#include "platform/tree/SimdjsonKernel.h"
#include "protocol/MessageShapes.h"

namespace ORVA::ZeroConfig {

Verdict VerdictIn(const DString& answer) {
  // On an implementation object that exit never destroys (see SimdjsonKernel.h).
  simdjson::dom::parser parser = ORVA::Utility::SimdjsonKernel::NewDomParser(answer.size());
  simdjson::dom::element document;
  Verdict verdict;
  if (parser.parse(answer.data(), answer.GetLength()).get(document) ||
      document[kAcceptedMember].get_bool().get(verdict.accepted)) {
    verdict.reason = "the service's answer cannot be read";
    return verdict;
  }
  if (verdict.accepted) {
    bool found = true;
    verdict.found = document[kFoundMember].get_bool().get(found) || found;
    return verdict;
  }
  bool retry = false;
  verdict.temporary = !document[kRetryMember].get_bool().get(retry) && retry;
  std::string_view reason;
  verdict.reason = document[kReasonMember].get_string().get(reason) || reason.empty()
                       ? std::string("no reason given")
                       : std::string(reason);
  return verdict;
}

}  // namespace ORVA::ZeroConfig
