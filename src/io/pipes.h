// Commands run through /bin/sh: `print | command` and `command | getline`
// start `/bin/sh -c command` at once, joined to kesh by a pipe, and the command
// runs alongside kesh until its stream is closed; `system` runs a command line
// and waits for it. Pipe descriptors are close-on-exec, so no command holds
// another command's pipe open, and every command starts with the default
// action for SIGPIPE. Callers flush their output before a command starts.
#pragma once

#include <cstdio>
#include <sys/types.h>

struct InputBuffer;

// Runs the command line and waits for it, ignoring SIGINT and SIGQUIT in kesh
// meanwhile as system(3) does. Returns wait_command's decoding of its end, or
// -1 when no shell could be started.
int run_command(const char *line);

// Starts the command with its standard input on a pipe and returns a fully
// buffered stream that writes to the pipe; *pid is the shell's process id.
// Once the command has gone (EPIPE), what is written to the stream is dropped
// without an error. Null when no pipe or process could be made, errno telling
// why. The first call makes kesh ignore SIGPIPE, so that a command that goes
// away cannot end kesh.
FILE *open_output_command(const char *command, pid_t *pid);

// Starts the command with its standard output on a pipe and returns a stream
// that reads the pipe as the command writes (each read takes what has
// arrived); *pid as above. Null as above.
InputBuffer *open_input_command(const char *command, pid_t *pid);

// Waits for a command whose stream has been closed. Returns its exit code, or
// 256 + the signal number when a signal ended it. `closed_early` says kesh
// closed an input command's pipe before its end: death by SIGPIPE (or a shell
// reporting it as exit code 128 + SIGPIPE) is then the expected end and gives
// 0. -1 when there is no such child.
int wait_command(pid_t pid, bool closed_early);

// True when kesh itself set SIGPIPE to be ignored (for its output commands):
// an EPIPE on any other stream is then the broken pipe that would have ended
// kesh by SIGPIPE, and end_by_sigpipe should end it.
bool sigpipe_ignored_by_kesh();

// Ends the process by SIGPIPE with the default action, quietly.
[[noreturn]] void end_by_sigpipe();
