/*
 * Joins the numbered parts of one answer, whatever order they arrive in. Add checks each part
 * against the first and appends it when it is next in line, or else keeps it until JoinEarly can
 * append it.
 */
#include "platform/bus/AnswerAssembly.h"

#include <utility>

#include "protocol/BusProtocol.h"

namespace ORVA::ServiceBus::Controller {

namespace {

// True for a part whose headers make sense on their own.
bool IsWellFormed(const ZeroConfig::AnswerPart& part, std::string_view bytes) {
  // Numbers start at 1, and as no part is empty, an answer cannot have more parts than bytes.
  return part.number != 0 && part.number <= part.total && part.total <= part.answer_bytes &&
         part.answer_bytes <= ZeroConfig::kMaxAnswerBytes &&
         part.answer_bytes <= DString::kMaxLength && part.end == (part.number == part.total) &&
         !bytes.empty();
}

}  // namespace

AnswerAssembly::Step AnswerAssembly::Add(const ZeroConfig::AnswerPart& part,
                                         std::string_view bytes) {
  if (!IsWellFormed(part, bytes)) return Step::Fault;
  // Zero means no part has come yet.
  if (first_.number == 0) {
    first_ = part;
  } else if (part.total != first_.total || part.answer_bytes != first_.answer_bytes) {
    return Step::Fault;
  }
  // A repeated part is ignored before its bytes are counted twice.
  if (part.number < next_ || early_.count(part.number) != 0) return Step::Incomplete;
  // Cannot wrap, as bytes_ never exceeds the announced size.
  if (bytes.size() > first_.answer_bytes - bytes_) return Step::Fault;
  bytes_ += bytes.size();
  if (part.number == next_) {
    joined_.Append(bytes.data(), bytes.size());
    ++next_;
    JoinEarly();
  } else {
    early_.emplace(part.number, std::string(bytes));
  }
  if (next_ <= first_.total) return Step::Incomplete;
  return bytes_ == first_.answer_bytes ? Step::Complete : Step::Fault;
}

void AnswerAssembly::JoinEarly() {
  // If 2 and 3 came early, adding 1 joins both.
  for (auto found = early_.find(next_); found != early_.end(); found = early_.find(next_)) {
    joined_.Append(found->second.data(), found->second.size());
    early_.erase(found);
    ++next_;
  }
}

}  // namespace ORVA::ServiceBus::Controller
