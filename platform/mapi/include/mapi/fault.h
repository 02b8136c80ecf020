// Fault injection for tests: make the n-th call of a chosen MAPI method
// fail with a chosen result, so that callers' error paths can be driven.
// Methods are named "Interface::Method" as the caller sees them:
// "IMAPITable::QueryRows", "IMessage::SaveChanges", "IMAPIFolder::GetProps",
// "IMsgStore::OpenEntry", "IAttach::OpenProperty", "IMAPISession::OpenEntry",
// "IMailUser::GetProps"; the functions by their own name ("MAPILogonEx",
// "MAPIInitialize", "MAPIAllocateBuffer", "MAPIAllocateMore"). "*::Method"
// matches that method of every interface. A failing call does nothing else:
// no out-parameter is written and no state changes. Process-wide.
#pragma once

#include <string>
#include <string_view>

#include "mapi/types.h"

namespace mapi {

// Makes the nth call (1 = the next one) of method from now on fail with
// result; with every_call_after, that call and all later ones fail.
// Several faults may be armed at once, also on the same method.
MAPI_API void InjectFault(std::string_view method, unsigned nth, HRESULT result, bool every_call_after = false);

// Disarms every fault and resets the call counts.
MAPI_API void ClearFaults();

// Calls of method seen since the last ClearFaults (failed ones included).
// Counting is on only while at least one fault is armed or after
// CountCalls(true).
MAPI_API unsigned FaultCallCount(std::string_view method);
MAPI_API void CountCalls(bool on);

// How many armed faults have fired since the last ClearFaults.
MAPI_API unsigned FaultsFired();

// Arms a fault for the scope; ClearFaults at the end.
class ScopedFault {
 public:
  ScopedFault(std::string_view method, unsigned nth, HRESULT result, bool every_call_after = false) {
    InjectFault(method, nth, result, every_call_after);
  }
  ~ScopedFault() { ClearFaults(); }
  ScopedFault(const ScopedFault&) = delete;
  ScopedFault& operator=(const ScopedFault&) = delete;
};

}  // namespace mapi
