// The input position of run-time error messages: FILENAME and the record
// counters kept beside FNR and NR, as the trailer of diagnostics.h shows them.
// The main input installs where they are; installing also hands the trailer
// writer to the diagnostics.
#pragma once

#include <cstdint>

struct Cell;

// Where the trailer finds FILENAME and the record counters kept beside FNR and
// NR; installed by the main input. Until then the trailer shows an empty
// FILENAME and zero counts.
void set_input_position_source(Cell *filename, const std::uint32_t *file_record_count,
                               const std::uint32_t *record_count);
