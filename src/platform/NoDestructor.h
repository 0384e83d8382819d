#pragma once

// NoDestructor<T>: a T that is built in place and never destroyed, for an
// object that calls may reach on any thread until the process ends. exit()
// destroys function-static and global objects while other threads can still
// run; an object held here stays intact through it (whatever it holds stays
// reachable, so leak checkers do not count it).
//
//   static const NoDestructor<Table> table(arguments);
//   table->Find(key);

#include <utility>

namespace ORVA::Utility {

template <typename T>
class NoDestructor {
 public:
  template <typename... Args>
  explicit NoDestructor(Args&&... args) : m_value(std::forward<Args>(args)...) {}
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;
  // Leaves the value as it is, on purpose.
  ~NoDestructor() {}

  T& operator*() noexcept { return m_value; }
  const T& operator*() const noexcept { return m_value; }
  T* operator->() noexcept { return &m_value; }
  const T* operator->() const noexcept { return &m_value; }

 private:
  union {
    T m_value;
  };
};

}  // namespace ORVA::Utility
