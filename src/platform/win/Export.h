#pragma once

// Marks the classes and functions that libvdd exports to its host. Everything
// else stays hidden in the shared library.
#define VDD_API __attribute__((visibility("default")))
