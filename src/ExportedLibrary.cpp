#include "platform/win/Export.h"

// The library's version, so that a host can tell which libvdd it loaded.
extern "C" VDD_API const char* VddVersion() { return "0.1.0"; }
