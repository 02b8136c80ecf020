// The module-wide instance state (see instance_state.h).
#include "instance_state.h"

#include <cstring>

namespace converter {

namespace {
InstanceState* gInstance = nullptr;
}

InstanceState* currentInstance() { return gInstance; }
void setCurrentInstance(InstanceState* state) { gInstance = state; }

InstanceState* allocateInstance() {
  MemHandle block = qvAlloc(static_cast<std::int32_t>(sizeof(InstanceState)));
  if (!block) return nullptr;
  auto* state = static_cast<InstanceState*>(qvLock(block));
  if (!state) {
    qvFree(block);
    return nullptr;
  }
  std::memset(static_cast<void*>(state), 0, sizeof *state);
  state->selfHandle = block;
  return state;
}

void freeInstance(InstanceState* state) {
  if (!state) return;
  MemHandle block = state->selfHandle;
  qvUnlock(block);
  qvFree(block);
}

HostStoreHelper* storeHelperOf(const InstanceState& state) {
  return state.settings ? state.settings->storeHelper : nullptr;
}

}  // namespace converter
