// Front-end routines that the scanner and the code buffer call before they
// are built; each refuses honestly and its owner deletes it when the real one
// lands.
#include "core/diagnostics.h"
#include "frontend/function.h"

FunctionRecord *new_function_record(const char *) { internal_error("new_function_record is not built yet"); }

// No call bookkeeping yet: the list of pending calls stays empty.
PendingCall *pending_calls = nullptr;
void relocate_calls(int, int, const FunctionRecord *, std::ptrdiff_t, std::size_t, std::ptrdiff_t) {
    internal_error("relocate_calls is not built yet");
}
