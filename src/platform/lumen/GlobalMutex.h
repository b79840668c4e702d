#pragma once

#include "platform/win/Export.h"

// One process-wide mutex, taken around the first creation of every singleton.
VDD_API void GlobalMutexLock();
VDD_API void GlobalMutexUnLock();
