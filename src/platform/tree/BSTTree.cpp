// The tree handle and its accessors: paths, lists, members, texts; the parse entry point.
#include "platform/tree/BSTTree.h"

#include <stdexcept>
#include <string_view>

#include "platform/text/Windows1252.h"
#include "platform/tree/Document.h"
#include "platform/tree/Tape.h"

// The tree handle and its accessors. How the tree is built is in Tape.h, how
// its values are read in Document.h, how a fault is named in FaultLocator.h.

namespace ORVA::Utility {

namespace {

using Tape::Entry;

// A key or path part, Windows-1252, as the UTF-8 the text holds.
class Utf8Key {
 public:
  explicit Utf8Key(std::string_view key) {
    if (Windows1252::IsAscii(key.data(), key.size())) {
      m_view = key;
    } else {
      Windows1252::AppendUtf8(m_converted, key.data(), key.size());
      m_view = m_converted;
    }
  }
  std::string_view view() const noexcept { return m_view; }

 private:
  std::string m_converted;
  std::string_view m_view;
};

}  // namespace

BSTTree BSTTree::Into(const std::string& path, char separator) const {
  if (IsMissing()) return BSTTree();
  const char sep = separator == 0 ? '.' : separator;
  std::uint32_t current = m_index;
  std::string_view rest(path);
  // Every part names a member, an empty one too ("a..b", "a."); an empty
  // path has no parts.
  while (!rest.empty()) {
    const std::size_t cut = rest.find(sep);
    current = m_document->Member(current, Utf8Key(rest.substr(0, cut)).view());
    if (current == Tape::kNone) return BSTTree();
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
    if (rest.empty() && (current = m_document->Member(current, "")) == Tape::kNone)
      return BSTTree();
  }
  return BSTTree(m_document, current);
}

std::list<BSTTree> BSTTree::ToList() const {
  std::list<BSTTree> list;
  if (IsMissing()) return list;
  const Entry& entry = m_document->At(m_index);
  if (entry.type() == Tape::kArray) {
    m_document->ListSize(m_index);
    const std::uint32_t end = m_index + 1 + entry.extra();
    for (std::uint32_t i = m_index + 1; i < end; i = m_document->Skip(i)) {
      list.push_back(BSTTree(m_document, i));
    }
  } else if (entry.type() == Tape::kObject) {
    list.push_back(*this);
  }
  return list;
}

DString BSTTree::Get(const std::string& key) const {
  if (IsMissing()) return DString();
  const std::uint32_t member = Windows1252::IsAscii(key.data(), key.size())
                                   ? m_document->Member(m_index, key)
                                   : m_document->Member(m_index, Utf8Key(key).view());
  return member == Tape::kNone ? DString() : m_document->Text(member);
}

template <>
DString BSTTree::Get<DString>(const std::string& key) const {
  return Get(key);
}

DString BSTTree::Text() const {
  if (IsMissing()) return DString();
  return m_document->Text(m_index);
}

BSTTree BSTJSON::FromString(const DString& str) {
  return BSTTree(
      std::make_shared<const Document>(Document::Parse(std::string_view(str.data(), str.size()))),
      0);
}

BSTParseError::BSTParseError(const std::string& fault, std::size_t offset)
    : std::runtime_error("BSTJSON: not valid JSON: " + fault + " at byte " +
                         std::to_string(offset)),
      m_fault(fault),
      m_offset(offset) {}

}  // namespace ORVA::Utility
