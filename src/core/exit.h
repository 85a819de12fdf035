// The one way the process ends. Every end, normal or fatal, goes through
// exit_process, which runs the finishers that higher layers registered (the
// io layer finishes its command pipes and checks the last flush of its output
// streams) and then ends the process with the status.
#pragma once

// Work still pending at the end of the run, run once however the process ends,
// also when a failure inside it ends the process through exit_process again.
using ExitFinisher = void (*)();
// The last flush, run on every pass through exit_process; false when a write
// failed, which makes the status 2.
using ExitFlush = bool (*)();

// Start-up: installs the finisher and the last flush (either may be null).
void exit_set_hooks(ExitFinisher finisher, ExitFlush flush);

[[noreturn]] void exit_process(int status);
