/*
 * Keeps the module's list of live CoAddin objects and its server-lock count in one function-local
 * static, built on first use. AddObject and RemoveObject bracket an object's life, FindLiveObject
 * matches objects by their INotify pointer under the mutex, and CanUnload reads the list and the
 * count under the same mutex.
 */
#include "chimlet/internal/module_state.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "chimlet/co_addin.h"

namespace CorvantiPellora::Chimlet::internal {
namespace {

struct ModuleState {
  std::mutex lock;
  std::vector<CoAddin*> objects;
  std::atomic<std::int64_t> locks{0};
};

ModuleState& State() {
  static ModuleState state;
  return state;
}

}  // namespace

void AddObject(CoAddin* object) {
  ModuleState& state = State();
  std::lock_guard guard(state.lock);
  state.objects.push_back(object);
}

void RemoveObject(CoAddin* object) {
  ModuleState& state = State();
  std::lock_guard guard(state.lock);
  std::erase(state.objects, object);
}

CoAddin* FindLiveObject(const INotify* addin) {
  ModuleState& state = State();
  std::lock_guard guard(state.lock);
  const auto found = std::find_if(state.objects.begin(), state.objects.end(),
                                  [addin](CoAddin* object) { return static_cast<INotify*>(object) == addin; });
  return found != state.objects.end() ? *found : nullptr;
}

void LockServer() { ++State().locks; }

void UnlockServer() {
  // An unmatched unlock must not make the module look locked for ever.
  std::int64_t current = State().locks.load();
  // Decrements only while the count is positive, so an extra unlock at 0 leaves 0; a failed
  // compare_exchange_weak reloads current, and the loop retries against the newest value.
  while (current > 0 && !State().locks.compare_exchange_weak(current, current - 1)) {
  }
}

bool CanUnload() {
  ModuleState& state = State();
  std::lock_guard guard(state.lock);
  return state.objects.empty() && state.locks.load() == 0;
}

}  // namespace CorvantiPellora::Chimlet::internal
