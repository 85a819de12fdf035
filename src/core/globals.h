// Program-wide flags and settings, shared by every subsystem. The command line
// and start-up set them; the rest of the system only reads them (except
// `exit_status`, which the `exit` statement sets, and `in_runtime`).
#pragma once

// 1 under `-W dump`: the compiled program is listed instead of run.
extern int dump_mode;
// 1 under `-W interactive`: unbuffered output, line-buffered input.
extern int interactive_mode;
// 1 under `-W posix`: newline is not a blank at run time (unless RS is in
// paragraph mode).
extern int posix_mode;
// 1 while interval expressions {n,m} are recognised in regular expressions:
// on from start-up, off under `-W traditional`, on again with `-r`.
extern int re_interval_mode;
// 1 under `--csv` (`-k`, `-W csv`): records and fields follow the CSV rules;
// FS and RS are not used for input.
extern int csv_input;
// 1 under `--csv-output`: print quotes its items and a rebuilt $0 quotes its
// fields as CSV, joined by commas.
extern int csv_output;
// 1 under `--header`: the first record of each main input file fills FIELDS
// and COL instead of reaching the program.
extern int csv_header;
// 0 while options are read and the program is compiled, 1 once it runs. The
// diagnostics, the pools, the expression cache and the fields consult it.
extern int in_runtime;
// 1 in character mode: strings are UTF-8 and the string functions, printf
// widths and regular expressions count characters; 0 in byte mode. Chosen from
// the character-type locale at start, changed by -W bytes and -W utf8.
extern int character_mode;
// The locale's decimal point when it is a single byte other than '.', else 0.
extern char decimal_point_char;
// argv[0] after its last '/'; the first word of every diagnostic.
extern const char *program_name;
// The status the process ends with after a normal end; set by `exit`.
extern int exit_status;
// The integer value of BINMODE: 1 binary input, 2 binary output, 4 keep "\n"
// as the record separators.
extern int binary_mode_flags;
