/*
 * Supplies the FILENAME and record counts that end a run-time error message. It keeps only
 * pointers and reads through them when the trailer is written, so the message shows the values of
 * that moment.
 */
#include "core/input_position.h"

#include "core/cell.h"
#include "core/diagnostics.h"

namespace {

Cell *trailer_filename = nullptr;
const std::uint32_t *trailer_file_record_count = nullptr;
const std::uint32_t *trailer_record_count = nullptr;

void write_trailer() {
    // A FILENAME that holds no string is shown as its text, formatted into a
    // local buffer: the trailer may be reporting exhausted memory.
    char number[number_text_buffer_size];
    // Stays empty when no cell is installed or the cell holds neither a string nor a C_DOUBLE.
    const char *filename = "";
    if (trailer_filename) {
        if (is_string_kind(trailer_filename->type)) {
            filename = cell_string(trailer_filename)->str();
        } else if (trailer_filename->type == C_DOUBLE) {
            number_to_text(trailer_filename->dval, cell_string(convfmt_cell)->str(), number,
                           sizeof number);
            filename = number;
        }
    }
    write_input_position(
        filename,
        trailer_file_record_count ? static_cast<unsigned>(*trailer_file_record_count) : 0u,
        trailer_record_count ? static_cast<unsigned>(*trailer_record_count) : 0u);
}

} // namespace

// The cell and counters must outlive any later trailer, since their addresses are kept; a null
// pointer shows as an empty name or 0.
void set_input_position_source(Cell *filename, const std::uint32_t *file_record_count,
                               const std::uint32_t *record_count) {
    trailer_filename = filename;
    trailer_file_record_count = file_record_count;
    trailer_record_count = record_count;
    set_input_position_writer(write_trailer);
}
