// The one way the process ends. Every end, normal or fatal, goes through
// exit_process, which finishes the work still pending (command pipes, output
// streams) and then ends the process with the status.
#pragma once

[[noreturn]] void exit_process(int status);
