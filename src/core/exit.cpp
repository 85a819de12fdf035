#include "core/exit.h"

#include <cstdlib>

namespace {
ExitFinisher exit_finisher = nullptr;
ExitFlush exit_flush = nullptr;
} // namespace

void exit_set_hooks(ExitFinisher finisher, ExitFlush flush) {
    exit_finisher = finisher;
    exit_flush = flush;
}

void exit_process(int status) {
    // A failure while finishing (a command pipe that cannot be closed) ends
    // the process through here again; the work is not started twice.
    static bool exiting = false;
    if (!exiting) {
        exiting = true;
        if (exit_finisher)
            exit_finisher();
    }
    // Output is flushed here, each stream checked, rather than left to the C
    // library's exit, which would lose a failed final write silently.
    if (exit_flush && !exit_flush())
        status = 2;
    std::exit(status);
}
