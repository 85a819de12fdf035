// Front-end routines that the scanner and the code buffer call before they
// are built; each refuses honestly and its owner deletes it when the real one
// lands.
#include "core/diagnostics.h"
#include "frontend/function.h"

FunctionRecord *new_function_record(const char *) { internal_error("new_function_record is not built yet"); }
