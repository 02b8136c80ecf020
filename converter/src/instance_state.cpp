// The module-wide instance state (see instance_state.h).
#include "instance_state.h"

#include <cstring>
#include <memory>

namespace converter {

namespace {
InstanceState* gInstance = nullptr;
}

InstanceState* currentInstance() { return gInstance; }
void setCurrentInstance(InstanceState* state) { gInstance = state; }

// A block's payload is only 4-byte aligned; the record is placed at the
// first suitably aligned address inside a payload with room for that.
constexpr std::size_t kSlack = alignof(InstanceState) - 1;

InstanceState* allocateInstance() {
  MemHandle block = qvAlloc(static_cast<std::int32_t>(sizeof(InstanceState) + kSlack));
  if (!block) return nullptr;
  void* payload = qvLock(block);
  std::size_t room = sizeof(InstanceState) + kSlack;
  void* place = payload ? std::align(alignof(InstanceState), sizeof(InstanceState), payload, room) : nullptr;
  if (!place) {
    if (payload) qvUnlock(block);
    qvFree(block);
    return nullptr;
  }
  std::memset(place, 0, sizeof(InstanceState));
  auto* state = static_cast<InstanceState*>(place);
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
