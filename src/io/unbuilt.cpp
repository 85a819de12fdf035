// Main-input routines that other subsystems call before the main input is
// built; each refuses honestly and its owner deletes it when the real one lands.
#include "core/diagnostics.h"
#include "io/main_input.h"

bool command_line_assign(const char *) { internal_error("command_line_assign is not built yet"); }
#include "io/input.h"

std::size_t read_fully(int, char *, std::size_t) { internal_error("read_fully is not built yet"); }
