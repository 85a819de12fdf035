// Handlers whose builtins are not built yet. Each refuses honestly; its owner
// deletes it when the real handler lands.
#include "builtins/handlers.h"
#include "core/diagnostics.h"

Cell *bi_sprintf(Cell *) { internal_error("bi_sprintf is not built yet"); }
Cell *bi_close(Cell *) { internal_error("bi_close is not built yet"); }
Cell *bi_system(Cell *) { internal_error("bi_system is not built yet"); }
Cell *bi_fflush(Cell *) { internal_error("bi_fflush is not built yet"); }
Cell *bi_systime(Cell *) { internal_error("bi_systime is not built yet"); }
Cell *bi_mktime(Cell *) { internal_error("bi_mktime is not built yet"); }
Cell *bi_strftime(Cell *) { internal_error("bi_strftime is not built yet"); }
Cell *bi_getline(Cell *) { internal_error("bi_getline is not built yet"); }
Cell *bi_print(Cell *) { internal_error("bi_print is not built yet"); }
Cell *bi_printf(Cell *) { internal_error("bi_printf is not built yet"); }
