// How an entry point gets its second, upper-case export name. On ELF targets
// the upper-case name is an alias symbol of the same function (the version
// script PNAppt.map exports both); on Windows the module's .def file
// (PNAppt.def) maps the upper-case names, so nothing is emitted here.
#pragma once

#include "pnappt/host_records.h"

#if defined(_WIN32)
#define PNAPPT_EXPORT_ALIAS(upper, lower)
#else
#define PNAPPT_EXPORT_ALIAS(upper, lower) \
  extern "C" PNAPPT_ENTRY decltype(lower) upper __attribute__((alias(#lower)));
#endif
