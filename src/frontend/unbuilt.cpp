// Scanner state that the diagnostics read, defined here until the scanner
// lands (its owner moves these definitions into the scanner).
#include "frontend/scanner.h"

const char *program_file = nullptr;
char scratch_buffer[scratch_buffer_size];
TokenValue token_value;
int last_token = 0;
unsigned token_line = 0;
int brace_depth = 0;
int paren_depth = 0;
ProgramFileNode *program_file_list = nullptr;

#include "core/diagnostics.h"

void scanner_open(const char *) { internal_error("scanner_open is not built yet"); }
char *process_escapes(char *, std::size_t *) { internal_error("process_escapes is not built yet"); }
