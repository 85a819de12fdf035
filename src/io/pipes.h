// Command pipes without pipes: `print | command` collects its output in a
// temporary file and runs the command on it when the stream is closed;
// `command | getline` runs the command at once into a temporary file and reads
// that. Commands run one at a time through /bin/sh, after all output so far
// has been flushed. Every temporary file is created exclusively (mode 0600)
// and is removed by close, at exit, after fatal errors and when kesh is ended
// by SIGINT, SIGTERM, SIGHUP or SIGPIPE.
#pragma once

#include <cstdio>

struct InputBuffer;

// The number the next command stream gets; raised by every open, failed or not.
extern int command_number;

// Flushes every output, then runs the command line through /bin/sh. Returns
// the command's exit code, 256 + the signal number when a signal ended it, or
// -1 when no shell could be started.
int run_command(const char *line);

// The file table opens a new command entry with one of these two; each sets
// *number to the entry's command number (command_number, which it raises).
//
// OUT_COMMAND: creates the command's temporary file and returns a stream
// writing to it. The command runs later, in finish_output_command. Null when
// the file cannot be created, errno telling why.
FILE *open_output_command(int *number);

// IN_COMMAND: creates the command's temporary file, runs the command with its
// standard output redirected into it, stores run_command's result in
// *exit_status and returns a stream reading the file. Null when the file cannot
// be created, errno telling why (EMFILE when descriptors ran out); the command
// has then not run.
InputBuffer *open_input_command(const char *command, int *number, int *exit_status);

// After the output command's stream has been closed (and is never flushed
// again: run_command flushes every output still in the table): runs the
// command with the file as its standard input, removes the file and returns
// run_command's result. Used by close, with the result returned, and at exit.
int finish_output_command(const char *command, int number);

// The name of command `number`'s temporary file while it exists, else null.
const char *temp_file_name(int number);

// Removes the temporary file of command `number`: an input command's, after
// its stream is closed by close or at exit. Nothing when it is already gone.
void remove_command_file(int number);
