// Umbrella header of libmapi32, our implementation of Extended MAPI over a
// persistent SQLite message store. Include this to use MAPI; the test and
// administration extensions are in mapi/fault.h and mapi/profile.h, the
// scope owners of references, buffers and row sets in mapi/holders.h.
// The sessions of one process share one connection per store file: use the
// objects of a process from one thread at a time. Processes may share a
// store; each commit of one is seen by the live tables of the others.
#pragma once

#include "mapi/types.h"
#include "mapi/codes.h"
#include "mapi/flags.h"
#include "mapi/tags.h"
#include "mapi/guids.h"
#include "mapi/interfaces.h"
#include "mapi/functions.h"
