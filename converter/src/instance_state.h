// The converter's one state record between entry-point calls, and the
// module-wide pointer to it. initializeFAE creates it (one handle-memory
// block, locked for its whole life and zero-filled); terminateFAE or abortFAE
// destroys it. Every entry point other than the three format queries works on
// it. It owns the session when ownsSession is 1, the open folder, the field
// map block, the identity buffer and at most one pending appointment record.
#pragma once

#include <cstdint>

#include "mapi/mapi.h"
#include "pnappt/host_records.h"
#include "qvutil/qvmemw32.h"
#include "win32/win32.h"

class CalendarFolder;
class AppointmentRecord;

namespace converter {

// Size of the kept folder text: at most 259 characters and the terminator.
inline constexpr std::size_t kFolderTextSize = 260;

struct InstanceState {
  MemHandle selfHandle;            // the block holding this record; freed last
  IMAPISession* session;           // the session everything uses; null when the logon failed
  std::int32_t ownsSession;        // 1: opened here, closed at termination; 0: the host's
  SPropValue* identityProps;       // the user's five identity values (MAPI buffer), or null
  HostSettings* settings;          // the host's settings block, locked by initializeFAE
  CalendarFolder* folder;          // the open folder, or null
  char folderText[kFolderTextSize];  // folder kept by openFileForMapFAE for getRecordFAE
  AppointmentRecord* pendingRecord;  // record continuing in the next record call, or null
  MemHandle fieldMap;              // growing array of FieldDescriptor
  std::int16_t fieldCount;         // descriptors in fieldMap
  std::int16_t pendingState;       // 1 while pendingRecord continues
  TIME_ZONE_INFORMATION timeZone;  // the machine's zone after the daylight rule
  MemHandle settingsHandle;        // the host's handle that settings was locked from
};

// The module-wide instance, or null before initializeFAE and after termination.
// Tests of the converter library read it to compare the state around a call.
InstanceState* currentInstance();
void setCurrentInstance(InstanceState* state);

// Allocates, locks and zero-fills a new InstanceState block and records its
// handle in selfHandle; null when memory cannot be had (nothing is left
// allocated). Does not change the module-wide pointer.
InstanceState* allocateInstance();
// Unlocks and frees the block of state (selfHandle). The pointer is invalid afterwards.
void freeInstance(InstanceState* state);

// The host's store helper from the settings, or null.
HostStoreHelper* storeHelperOf(const InstanceState& state);

}  // namespace converter
