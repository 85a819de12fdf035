// Record input: every stream records are read from (the main input, `getline < file`,
// `command | getline`) is an InputBuffer. Records are cut out of the buffer in place by
// the current record separator (rs_shadow in records/field.h) and stay valid until the
// next read on the same stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/cell.h"
#include "core/limits.h"

// Flag bits of InputBuffer::flags.
enum InputFlag : int {
    IB_IS_MAIN = 1,    // the main input: at its end the next ARGV file is opened
    IB_AT_EOF = 2,     // end of file (or a short read) seen; no further reads are made
    IB_AT_START = 4,   // nothing read yet; cleared by the first block read
    IB_DATA_MOVED = 8, // unread data was moved to the buffer start at least once
    IB_PIPE = 16,      // a command's pipe: a read takes what has arrived; only an empty
                       // read is the end
    IB_HEADER = 32,    // under --header, a main file whose first record is still to come
};

struct InputBuffer {
    int descriptor;      // platform descriptor; 0 is standard input
    FILE *line_stream;   // present exactly in line mode (terminals, -W interactive)
    char *buffer;        // start of the buffer, owned by the stream
    char *position;      // start of the data not yet handed out
    char *end;           // one past the last byte read so far
    std::size_t size;    // bytes allocated at buffer
    int flags;           // InputFlag bits
    std::uint64_t lines; // CSV input: lines handed out so far, for the unclosed-quote warning
    char *name;          // the file name given to input_open (owned), or null
    // Block mode: the string whose bytes are the buffer (one counted reference), so that a
    // record can be handed on as a view of it; null in line mode. While views of it are
    // held (its count is above 1) its bytes up to `end` are never changed: the stream goes
    // on in another block and keeps this one as `spare`, to take it again once its views
    // are gone.
    SharedString *base;
    SharedString *spare; // null, or a former base (one counted reference)
    // In character mode, block mode: the bytes [ascii_from, ascii_to) of the buffer are
    // known to be ASCII. Every read into the buffer forgets it.
    char *ascii_from;
    char *ascii_to;
    // The same for valid UTF-8, once regex searches ask (string_utf8_wanted): the bytes
    // [utf8_from, utf8_to) are known to be valid. utf8_walk: this read holds bytes that
    // are not, and runs are found by a walk that stops at the first of them.
    char *utf8_from;
    char *utf8_to;
    bool utf8_walk;
    // A number no other read into any buffer had, given by every read into this one: a
    // search kept over the buffer's data knows by it that the data are as they were.
    std::uint64_t read_serial;
};

// The stream that is permanently at end of file; the main input once ARGV holds no more
// files. Never freed or closed.
extern InputBuffer exhausted_input;

// A stream on an open descriptor, in line mode when the descriptor is a terminal and RS
// is a newline or when -W interactive is on, in block mode otherwise.
InputBuffer *input_from_fd(int descriptor, bool is_main);

// Opens a file by name ("-" and "/dev/stdin" are standard input), close-on-exec. Returns
// null when the open fails, leaving errno for the caller's message; also, except for the
// main input, when the name is standard input and standard input is closed.
InputBuffer *input_open(const char *name, bool is_main);

// Where a main stream goes on at its end: the main input's next_main_input
// (io/main_input.h), installed by the main input, which alone makes main
// streams.
extern InputBuffer *(*main_input_successor)(bool first);

// The next record: *length bytes from the returned pointer, inside the stream's buffer,
// followed by a NUL byte. In block mode the record lies in the stream's base, at
// record - base->str(), and may be kept as a view of it.
// Null at end of input, with *length 0. A main stream moves on to the next ARGV file.
// Under CSV input RS is not used: a record ends at a newline (LF or CR LF) outside a
// quoted field, a byte-order mark at the start of a stream is skipped, and a quoted
// field still open at the end of input ends there with a warning naming the line where
// it opened. Under --header the first record of each main file goes to header_store
// and the next one is returned.
char *input_read_record(InputBuffer *stream, std::size_t *length);

// For a program that runs no rule per record: counts the records left in the stream's
// present file without handing them out, where the separator allows it (RS one byte, block
// mode, not CSV, no header to come). Sets *count and *last / *last_length to the last of
// them (null and 0 when there is none), which stays valid like a record returned by
// input_read_record, and leaves the stream at the end of the file. Returns false, having
// changed nothing, where it cannot count.
bool input_count_records(InputBuffer *stream, std::uint64_t *count, char **last,
                         std::size_t *last_length);

// In character mode, the string flags known of the record input_read_record returned
// last: STR_ASCII_KNOWN | STR_ASCII when it is all ASCII, STR_UTF8 when it is valid
// UTF-8; found by one scan of the buffer per read in block mode, so that its strings
// need no scan of their own. 0 when nothing is known.
extern std::uint8_t input_record_flags;

// Frees the buffer, closes the descriptor (never descriptor 0) and leaves the stream at
// end of file. Releasing twice does nothing.
void input_release(InputBuffer *stream);

// input_release, then frees the structure.
void input_close(InputBuffer *stream);

// A descriptor that was opened on 0, 1 or 2 (one of them was closed) moved above them,
// close-on-exec; any other returned as it is. -1 with errno when the move fails (the
// descriptor is then closed).
int descriptor_above_standard(int descriptor);

// Reads until count bytes have arrived or end of file; a read error is fatal.
std::size_t read_fully(int descriptor, char *destination, std::size_t count);
