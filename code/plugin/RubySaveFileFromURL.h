#pragma once

#include <ruby.h>

namespace DO4RE {

// Defines the singleton SaveFileFromURL on the module.
void InitialiseSaveFileFromURL(VALUE module);

} // namespace DO4RE
