// The listing of a compiled machine, one line per STATE, for the program
// listing.
#include <cstdio>

#include "core/print_quoted.h"
#include "regex/regex.h"

namespace {

// Indexed by the operation (the type modulo 12).
const char machine_op_names[12][12] = {
    "M_STR", "M_CLASS", "M_ANY", "M_START",    "M_END", "M_U",
    "M_1J",  "M_2JA",   "M_2JB", "M_SAVE_POS", "M_2JC", "M_ACCEPT",
};

// Byte c is bit c & 7 of bitmap[c >> 3]: 'A' (65) is bit 1 of byte 8.
void print_class(const unsigned char *bitmap, std::FILE *stream) {
    std::fputs("\t[", stream);
    for (int c = 0; c < 256; ++c) {
        if (!((bitmap[c >> 3] >> (c & 7)) & 1))
            continue;
        // Always three octal digits, so a digit member listed next cannot be read as part of the
        // escape: byte 10 gives \012.
        if (c < 32 || c >= 128)
            std::fprintf(stream, "\\%03o", c);
        else if (c == '\\' || c == '[' || c == ']')
            std::fprintf(stream, "\\%c", c);
        else
            std::putc(c, stream);
    }
    std::putc(']', stream);
}

} // namespace

// The type must not be negative: % keeps the sign, and the index would fall before the table.
const char *machine_op_name(const STATE *state) {
    return machine_op_names[state->type % 12];
}

// No length is passed: the walk ends at M_ACCEPT or at a type out of range.
void print_machine(const STATE *machine, std::FILE *stream) {
    for (const STATE *s = machine;; ++s) {
        std::fprintf(stream, "%03d .\t", static_cast<int>(s - machine));
        bool at_end = s->type >= AT_END_FLAG;
        int type = at_end ? s->type - AT_END_FLAG : s->type;
        if (type < 0 || type > 23) {
            std::fprintf(stream, "unknown STATE type %d\n", type);
            return;
        }
        std::fputs(machine_op_name(s), stream);
        switch (type) {
        case M_STR:
            std::putc('\t', stream);
            // The length is passed because an escape can put a NUL inside the string.
            print_quoted(stream, s->data.str, static_cast<std::size_t>(s->len), '"');
            break;
        case M_CLASS:
            print_class(s->data.bitmap, stream);
            break;
        case M_1J:
        case M_2JA:
        case M_2JB:
        case M_2JC:
            // Jumps are relative to their own STATE: a jump of 3 at 004 prints 007, a number from
            // the first column.
            std::fprintf(stream, "\t%03d", static_cast<int>(s - machine) + s->data.jump);
            break;
        }
        if (at_end)
            std::fputs("\t$", stream);
        std::putc('\n', stream);
        if (type == M_ACCEPT)
            return;
    }
}
