/*
 * Gives the shared settings their starting values: byte mode, interval expressions on, CSV
 * handling off.
 */
#include "core/globals.h"

int dump_mode = 0;
int interactive_mode = 0;
int posix_mode = 0;
int re_interval_mode = 1;
int csv_input = 0;
int csv_output = 0;
int csv_header = 0;
int in_runtime = 0;
int character_mode = 0;
char decimal_point_char = 0;
const char *program_name = "kesh";
int exit_status = 0;
int binary_mode_flags = 0;
