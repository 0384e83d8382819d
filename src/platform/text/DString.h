#pragma once

#include <climits>
#include <cstddef>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace ORVA {

// DString: an 8-bit text string in the system's narrow code page
// (Windows-1252). It holds a run of bytes with a length and always keeps a
// terminating NUL after them. It never converts code pages.
//
// Short texts live inside the object; longer ones on the heap. Copies are
// independent; a moved-from string is empty.
//
// A string holds at most kMaxLength bytes, so that GetLength can tell its
// length. Whatever would make it longer (construction, Append, GetBuffer)
// throws std::length_error before it reads a byte, and leaves the string as
// it was.
class DString {
 public:
  // The most bytes a string holds: the largest int.
  static constexpr std::size_t kMaxLength = INT_MAX;

  // An empty string.
  DString() noexcept = default;
  // A copy of the bytes up to the first NUL; a null pointer gives an empty string.
  DString(const char* str);  // NOLINT(google-explicit-constructor): used as text.
  // A copy of exactly `length` bytes (which may hold NUL bytes).
  DString(const char* data, std::size_t length) { Assign(data, length); }

  DString(const DString& other) { Assign(other.data(), other.length_); }
  DString(DString&& other) noexcept;
  DString& operator=(const DString& other);
  DString& operator=(DString&& other) noexcept;
  ~DString() = default;

  // A writable area of at least `n` bytes, starting at the first byte of the
  // content. Content and length stay as they are until ReleaseBuffer; called
  // alone it only reserves capacity for later appends. A negative `n`
  // reserves nothing.
  char* GetBuffer(int n);
  char* GetBuffer(std::size_t n);
  // Sets the length to `n` (clamped to the capacity; a negative `n` takes the
  // length up to the first NUL) and terminates the content there.
  void ReleaseBuffer(int n = -1);
  void ReleaseBuffer(std::size_t n);

  // Append text and return this string, so that appends chain.
  DString& Append(char c);
  DString& Append(const char* str);  // bytes up to the first NUL; null appends nothing
  DString& Append(const char* data, std::size_t length);
  DString& Append(const DString& str) { return Append(str.data(), str.length_); }

  // True exactly when the length is 0.
  bool IsEmpty() const noexcept { return length_ == 0; }
  // The number of bytes.
  int GetLength() const noexcept { return static_cast<int>(length_); }
  std::size_t size() const noexcept { return length_; }
  const char* data() const noexcept { return heap_ ? heap_.get() : inline_; }
  // The content, NUL-terminated.
  operator const char*() const noexcept { return data(); }  // NOLINT(google-explicit-constructor)

  // The integer value: optional leading white space, an optional sign and
  // decimal digits, read up to the first other byte; saturates to the range of
  // int; 0 when there are no digits.
  int Int() const noexcept;

  // Conversions of the text to other types; only bool is defined: true for
  // "true", "yes" and "on" (any case, surrounding white space ignored) and for
  // a whole text that is a non-zero integer, false for everything else.
  template <typename T>
  T To() const noexcept;

  // The value in decimal digits, without sign or separators.
  static DString From(unsigned long value);

 private:
  static constexpr std::size_t kInlineCapacity = 23;

  char* mutable_data() noexcept { return heap_ ? heap_.get() : inline_; }
  std::size_t capacity() const noexcept { return heap_ ? heap_capacity_ : kInlineCapacity; }
  // Ensures room for `n` bytes plus the terminating NUL, keeping the content;
  // throws std::length_error when `n` exceeds kMaxLength. Returns the heap
  // area it replaced, if any, so that a caller whose source bytes lie in this
  // string can keep them alive until it has copied them.
  std::unique_ptr<char[]> Reserve(std::size_t n);
  [[noreturn]] static void ThrowTooLong(std::size_t n);
  // The content of a new string: `length` bytes that do not lie in it.
  void Assign(const char* data, std::size_t length);

  std::unique_ptr<char[]> heap_;
  std::size_t heap_capacity_ = 0;
  std::size_t length_ = 0;
  char inline_[kInlineCapacity + 1] = {};
};

template <>
bool DString::To<bool>() const noexcept;

// The hot paths of the many short texts a decode makes, inline: making,
// copying or moving a string that fits the object costs no call.

inline void DString::Assign(const char* data, std::size_t length) {
  if (length <= kInlineCapacity) {
    if (length != 0) std::memcpy(inline_, data, length);
    inline_[length] = '\0';
    length_ = length;
    return;
  }
  Append(data, length);
}

inline DString::DString(DString&& other) noexcept
    : heap_(std::move(other.heap_)), heap_capacity_(other.heap_capacity_), length_(other.length_) {
  if (!heap_) std::memcpy(inline_, other.inline_, sizeof inline_);
  other.heap_capacity_ = 0;
  other.length_ = 0;
  other.inline_[0] = '\0';
}

inline DString& DString::Append(const char* data, std::size_t length) {
  if (length == 0) return *this;
  if (length > kMaxLength - length_) ThrowTooLong(length);
  std::unique_ptr<char[]> replaced;  // `data` may lie in it
  if (length_ + length > capacity()) replaced = Reserve(length_ + length);
  char* const buffer = mutable_data();
  std::memmove(buffer + length_, data, length);  // `data` may point into this string
  length_ += length;
  buffer[length_] = '\0';
  return *this;
}

}  // namespace ORVA
