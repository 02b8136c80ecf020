// Umbrella header of libmapi32, our implementation of Extended MAPI over a
// persistent SQLite message store. Include this to use MAPI; the test and
// administration extensions are in mapi/fault.h and mapi/profile.h.
#pragma once

#include "mapi/types.h"
#include "mapi/codes.h"
#include "mapi/flags.h"
#include "mapi/tags.h"
#include "mapi/guids.h"
#include "mapi/interfaces.h"
#include "mapi/functions.h"
