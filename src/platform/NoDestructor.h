#pragma once

#include <new>
#include <utility>

namespace ORVA {

// Holds a T that is constructed in place and never destroyed, for objects
// that threads may still use while the process exits: a function-static
// NoDestructor<T> outlives every static destructor, and what it holds stays
// reachable, so leak checkers do not count it.
template <typename T>
class NoDestructor {
 public:
  template <typename... Args>
  explicit NoDestructor(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;
  ~NoDestructor() = default;

  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace ORVA
