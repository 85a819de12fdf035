// Field routines that other subsystems call before the field storage is
// built; each refuses honestly and its owner deletes it when the real one lands.
#include "core/diagnostics.h"
#include "records/field.h"
#include "records/split.h"

void field_assign(Cell *, Cell *) { internal_error("field_assign is not built yet"); }
void split_pieces_to_cells(Cell *, std::size_t) { internal_error("split_pieces_to_cells is not built yet"); }

// Bank 0 of the fields, with NF, RS, FS, CONVFMT and OFMT after it.
Cell field_bank0[FBANK_SIZE + 5];
Cell *slow_field_ptr(std::int64_t) { internal_error("slow_field_ptr is not built yet"); }
void check_field_index(std::int64_t) { internal_error("check_field_index is not built yet"); }
