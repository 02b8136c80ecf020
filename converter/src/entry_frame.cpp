// The common frame of the entry points (see entry_frame.h).
#include "entry_frame.h"

namespace converter {

std::int16_t reportFailure(const CPNError& error, std::int16_t line) {
  reportClass3(error.resultCode, error.mapiCode, kSourceName, line);
  return error.resultCode;
}

void refuseNoInstance() { throwMapi(MAPI_E_NOT_INITIALIZED); }
void refuseBadArgument() { throwMapi(MAPI_E_INVALID_PARAMETER); }

}  // namespace converter
