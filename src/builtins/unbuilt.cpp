// Handlers whose builtins are not built yet. Each refuses honestly; its owner
// deletes it when the real handler lands.
#include "builtins/handlers.h"
#include "core/diagnostics.h"

Cell *bi_system(Cell *) { internal_error("bi_system is not built yet"); }
Cell *bi_systime(Cell *) { internal_error("bi_systime is not built yet"); }
Cell *bi_mktime(Cell *) { internal_error("bi_mktime is not built yet"); }
Cell *bi_strftime(Cell *) { internal_error("bi_strftime is not built yet"); }
Cell *bi_getline(Cell *) { internal_error("bi_getline is not built yet"); }

// The command pipes behind the file table's command kinds.
#include "io/pipes.h"

FILE *open_output_command(int *) { internal_error("open_output_command is not built yet"); }
InputBuffer *open_input_command(const char *, int *, int *) { internal_error("open_input_command is not built yet"); }
int finish_output_command(const char *, int) { internal_error("finish_output_command is not built yet"); }
void remove_command_file(int) { internal_error("remove_command_file is not built yet"); }
