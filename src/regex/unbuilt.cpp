// Conversions that need the expression and replacement cache, refused until
// the cache is built; its owner replaces these.
#include "core/cell.h"
#include "core/diagnostics.h"

void to_regex(Cell *) { internal_error("to_regex is not built yet"); }
void to_split_form(Cell *) { internal_error("to_split_form is not built yet"); }
void to_replacement(Cell *) { internal_error("to_replacement is not built yet"); }
void copy_replacement(Cell *, const Cell *) { internal_error("copy_replacement is not built yet"); }
