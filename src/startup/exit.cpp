#include "startup/exit.h"

#include <cstdlib>

#include "io/files.h"

void exit_process(int status) {
    // A failure while finishing (a command pipe that cannot be closed) ends
    // the process through here again; the work is not started twice.
    static bool exiting = false;
    if (!exiting) {
        exiting = true;
        close_command_pipes();
    }
    // Output is flushed here, each stream checked, rather than left to the C
    // library's exit, which would lose a failed final write silently.
    if (!flush_output_at_exit())
        status = 2;
    std::exit(status);
}
