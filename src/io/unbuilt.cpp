// Main-input routines that other subsystems call before the main input is
// built; each refuses honestly and its owner deletes it when the real one lands.
#include "core/diagnostics.h"
#include "io/main_input.h"

bool command_line_assign(const char *) { internal_error("command_line_assign is not built yet"); }
