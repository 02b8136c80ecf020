// The fault hook: armed faults are matched by method name and counted per
// fault. Unarmed, a check is one relaxed atomic load.
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal.h"
#include "mapi/fault.h"

namespace {

// One armed fault. The mutex of FaultState guards it once it is in the list, and checkFault counts
// matching calls in it from the moment it is armed.
struct Fault {
  std::string method;  // "IMessage::SaveChanges", "*::SaveChanges" or "MAPILogonEx"
  unsigned nth;
  HRESULT result;
  bool sticky;
  // Counts from arming, not from process start: with nth 3, the third matching call after
  // InjectFault fails, and with sticky the fourth and later ones too.
  unsigned seen = 0;
};

// The shared state behind the hook. The mutex covers each field; g_active lives outside it so that
// an idle check takes no lock.
struct FaultState {
  std::mutex mutex;
  std::vector<Fault> faults;
  std::unordered_map<std::string, unsigned> calls;
  unsigned fired = 0;
  bool counting = false;
};

// A function-local static is built on first use, so a check made during another file's static
// initialisation finds it ready.
FaultState& state() {
  static FaultState s;
  return s;
}

std::atomic<bool> g_active{false};

// Call with the mutex held, after each change to faults or counting. Relaxed order is enough,
// because checkFault reads the data itself under the mutex.
void updateActive(FaultState& s) { g_active.store(!s.faults.empty() || s.counting, std::memory_order_relaxed); }

// The wildcard looks at the method part alone: "*::SaveChanges" matches "IMessage::SaveChanges". A
// bare "*::" is too short to act as one.
bool matches(const std::string& pattern, const std::string& name, const char* method) {
  if (pattern == name) return true;
  return pattern.size() > 3 && pattern.compare(0, 3, "*::") == 0 && pattern.compare(3, std::string::npos, method) == 0;
}

}  // namespace

namespace mapi::detail {

HRESULT checkFault(const char* iface, const char* method) {
  if (!g_active.load(std::memory_order_relaxed)) return S_OK;
  std::string name = iface ? std::string(iface) + "::" + method : std::string(method);
  FaultState& s = state();
  std::lock_guard lock(s.mutex);
  ++s.calls[name];
  HRESULT result = S_OK;
  // The loop goes on after a hit so that later faults still count this call. The first fault due
  // decides the result, and the call adds one to fired.
  for (Fault& f : s.faults) {
    if (!matches(f.method, name, method)) continue;
    ++f.seen;
    if (result == S_OK && (f.seen == f.nth || (f.sticky && f.seen > f.nth))) {
      result = f.result;
      ++s.fired;
    }
  }
  return result;
}

}  // namespace mapi::detail

namespace mapi {

void InjectFault(std::string_view method, unsigned nth, HRESULT result, bool every_call_after) {
  FaultState& s = state();
  std::lock_guard lock(s.mutex);
  s.faults.push_back(Fault{std::string(method), nth ? nth : 1, result, every_call_after});
  updateActive(s);
}

void ClearFaults() {
  FaultState& s = state();
  std::lock_guard lock(s.mutex);
  s.faults.clear();
  s.calls.clear();
  s.fired = 0;
  updateActive(s);
}

// Takes the exact name, such as "IMessage::SaveChanges"; a wildcard is no key here. Calls made
// while no fault was armed and counting was off are not included.
unsigned FaultCallCount(std::string_view method) {
  FaultState& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.calls.find(std::string(method));
  return it == s.calls.end() ? 0 : it->second;
}

void CountCalls(bool on) {
  FaultState& s = state();
  std::lock_guard lock(s.mutex);
  s.counting = on;
  updateActive(s);
}

unsigned FaultsFired() {
  FaultState& s = state();
  std::lock_guard lock(s.mutex);
  return s.fired;
}

}  // namespace mapi
