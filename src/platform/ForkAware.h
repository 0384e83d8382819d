#pragma once

// The library's one set of fork handlers. What lives as long as the process
// and holds locks, threads or connections registers here once: while the
// process forks no thread holds its locks, and in the child it learns that
// the threads and connections it holds are its parent's.

namespace ORVA::Utility {

class ForkAware {
 public:
  // Before the fork: takes the object's locks. After it, in the parent and
  // in the child: lets them go; the child's also sets aside what belongs
  // to the parent.
  virtual void BeforeFork() = 0;
  virtual void AfterForkInParent() = 0;
  virtual void AfterForkInChild() = 0;

 protected:
  ForkAware() = default;
  ForkAware(const ForkAware&) = delete;
  ForkAware& operator=(const ForkAware&) = delete;
  ~ForkAware() = default;
};

// Registers `object`, which is never destroyed (see NoDestructor.h). As with
// pthread_atfork, what registers later takes its locks first and lets them
// go last.
void KeepThroughForks(ForkAware& object);

// True in a child process made by fork(), which has none of the threads its
// parent started (nats.c's included).
bool InForkedChild();

}  // namespace ORVA::Utility
