#include "platform/ForkAware.h"

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/NoDestructor.h"

namespace ORVA::Utility {
namespace {

std::atomic<bool> in_forked_child{false};

struct Registry {
  std::mutex mutex;  // held from before a fork until after it
  std::vector<ForkAware*> objects;
};

Registry& Registered() {
  // Never destroyed: a process may fork, or register, during exit.
  static NoDestructor<Registry> registry;
  return *registry;
}

void BeforeFork() {
  Registry& registry = Registered();
  registry.mutex.lock();
  for (auto object = registry.objects.rbegin(); object != registry.objects.rend(); ++object) {
    (*object)->BeforeFork();
  }
}

void AfterForkInParent() {
  Registry& registry = Registered();
  for (ForkAware* object : registry.objects) object->AfterForkInParent();
  registry.mutex.unlock();
}

void AfterForkInChild() {
  in_forked_child.store(true, std::memory_order_relaxed);
  Registry& registry = Registered();
  for (ForkAware* object : registry.objects) object->AfterForkInChild();
  registry.mutex.unlock();
}

// Registered as the library loads, before the process can fork.
[[maybe_unused]] const int kForkHandlers =
    pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild);

}  // namespace

void KeepThroughForks(ForkAware& object) {
  Registry& registry = Registered();
  const std::lock_guard lock(registry.mutex);
  registry.objects.push_back(&object);
}

bool InForkedChild() { return in_forked_child.load(std::memory_order_relaxed); }

}  // namespace ORVA::Utility
