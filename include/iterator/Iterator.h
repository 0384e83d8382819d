#pragma once

// Step-counting cursors over standard containers.
//
// A cursor walks a container it does not own (the container must outlive it)
// and counts its steps: `index` is the position of the element under the
// cursor, from 0, and `count` the number of elements it may visit. The walking
// pattern:
//
//   for (auto it = Iterator::From(container); !it.IsEmpty(); it.Next()) {
//     use(*it.current, it.index);
//   }
//
// Cursors are values. Each layer of the chain is polymorphic through IsEmpty
// and Next; none has a virtual destructor, and destroying a cursor releases
// nothing. The names that begin with underscores are this library's own
// convention for its inner layers.

#include <cstdint>
#include <list>

namespace ORVA::Iterator {

// The root: the step counter. A cursor that was never initialised has
// count -1 and is empty.
class __CoreIterator {
 public:
  // True when no element is under the cursor.
  virtual bool IsEmpty() const { return count <= 0 || index >= count; }
  // Moves to the following element; does nothing past the last one.
  virtual void Next() {
    if (index < count) ++index;
  }

  std::int32_t count = -1;
  std::int32_t index = 0;
};

// Adds the position in the container, as a standard iterator `It`.
template <typename It>
class __BaseIterator : public __CoreIterator {
 public:
  bool IsEmpty() const override { return __CoreIterator::IsEmpty() || current == end; }
  void Next() override {
    if (index < count) {
      ++current;
      ++index;
    }
  }

  It current{};
  It begin{};
  It end{};
};

// The layer for sequential containers.
template <typename It>
class __SequenceIterator : public __BaseIterator<It> {};

// The layer for random-access containers.
template <typename It>
class __RandomIterator : public __BaseIterator<It> {};

// A cursor over a std::list<T>.
template <typename T>
class _L_Iterator : public __SequenceIterator<typename std::list<T>::iterator> {
 public:
  void InitFrom(std::list<T>& ar) {
    this->begin = this->current = ar.begin();
    this->end = ar.end();
    this->count = static_cast<std::int32_t>(ar.size());
    this->index = 0;
  }
};

// A cursor over a const random-access container C (such as a vector).
template <typename C>
class __ConstIterator : public __RandomIterator<typename C::const_iterator> {
 public:
  void InitFrom(const C& ar) {
    this->begin = this->current = ar.begin();
    this->end = ar.end();
    this->count = static_cast<std::int32_t>(ar.size());
    this->index = 0;
  }
};

// The extension point on top of a cursor layer.
template <typename I>
class Extension : public I {};

namespace Ext_L_Iterator {
template <typename T>
class Ext : public Extension<_L_Iterator<T>> {};
}  // namespace Ext_L_Iterator

namespace Ext__ConstIterator {
template <typename C>
class Ext : public Extension<__ConstIterator<C>> {};
}  // namespace Ext__ConstIterator

namespace {

// A cursor over the list `ar`, at its first element.
template <typename T>
Ext_L_Iterator::Ext<T> From(std::list<T>& ar) {
  Ext_L_Iterator::Ext<T> it;
  it.InitFrom(ar);
  return it;
}

// A cursor over the const container `ar`, at its first element.
template <typename C>
Ext__ConstIterator::Ext<C> From(const C& ar) {
  Ext__ConstIterator::Ext<C> it;
  it.InitFrom(ar);
  return it;
}

}  // namespace

}  // namespace ORVA::Iterator
