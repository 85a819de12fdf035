// The scanner: program-text reading with refills and several program files,
// the token actions by character class, and the parameter-name filter.
#include "frontend/scanner.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/cell.h"
#include "core/diagnostics.h"
#include "core/escapes.h"
#include "core/exit.h"
#include "core/globals.h"
#include "core/limits.h"
#include "core/pool.h"
#include "core/symbol.h"
#include "grammar.tab.h"
#include "io/input.h"
#include "program/program.h"
#include "records/array.h"
#include "records/field.h"
#include "records/special.h"
#include "records/variables.h"
#include "regex/cache.h"

// Turns program text into parser tokens: scanner_open loads the first buffer, next_token
// dispatches on the class of a token's first byte, and scanner_close drops the source. Bytes come
// from read_byte, which hides refills and file changes and guarantees one push_back after a read;
// going back further needs can_push_back. Tokens normally pass through give, which lets
// param_filter adjust them and then records last_token, the value that later decides what `/`, `$`
// and `}` mean. The buffer pointers, current_line and this struct are shared state, so one program
// is scanned at a time.
ScannerState scanner;

namespace {

// The line the cursor is on.
unsigned current_line = 1;

// Every compile error is reported at the scanner's position: the program file
// being read and the line of the current token.
const bool compile_position_installed =
    (set_compile_position_source(&scanner.program_file, &scanner.token_line), true);

// What read_byte returns at the end of the text, and for a NUL byte inside a
// program file (which is a character that begins no token, not an end).
constexpr int END_OF_TEXT = 0;
// One above the largest unsigned char, so it can't collide with a real byte or with END_OF_TEXT.
constexpr int NUL_BYTE = 256;

// The source: the current buffer's first byte, the cursor, and the NUL that
// ends the buffer's data. A file buffer is refilled until a short read marks
// the file exhausted; command-line text is exhausted from the start.
char *source_buffer;
// Holds the reference to the command-line copy while it is scanned; null when the text comes from
// files.
SharedString *command_text;
char *buffer_start;
// Stays between buffer_start and data_end + 1; the extra position means that the end of the text
// has been returned.
char *cursor;
char *data_end;
bool source_exhausted;
// Above 0 only for a file opened here. Standard input is 0, and the close calls test for > 0 so
// that it stays open.
int source_descriptor = -1;
// The offset of buffer_start in the text being read, and the bytes of the
// current program file read so far.
std::size_t buffer_offset;
// Counts bytes really read, without the newline that fill_source_buffer adds at the end of a file.
std::size_t source_bytes_read;

// Tokens for 0 and 1 point here instead of at pool storage. Many tokens can share one address, so
// a write through one of them would change all of them.
double shared_zero = 0.0;
double shared_one = 1.0;

// The symbol of the name scanned last, for param_filter.
Symbol *last_symbol;

// Opens scanner.program_file, which must be set first. A file that can't be opened ends the
// process with status 2, so callers needn't check the descriptor.
void open_program_file() {
    if (std::strcmp(scanner.program_file, "-") == 0) {
        source_descriptor = 0;
        return;
    }
    source_descriptor = open(scanner.program_file, O_RDONLY);
    if (source_descriptor < 0) {
        report_error(errno, "cannot open \"%s\"", scanner.program_file);
        exit_process(2);
    }
}

// Replaces the buffer contents, so earlier bytes can't be pushed back afterwards. A 10-byte file
// gives n = 10, a newline at index 10, the NUL at index 11 and data_end at index 11. A file that
// exactly fills the buffer isn't marked exhausted until the next call reads 0 bytes and supplies
// just the newline.
void fill_source_buffer() {
    std::size_t n = read_fully(source_descriptor, source_buffer, source_buffer_size);
    // Taken before the count grows: the offset of this buffer is the number of bytes read before
    // it.
    buffer_offset = source_bytes_read;
    source_bytes_read += n;
    if (n < source_buffer_size) {
        source_exhausted = true;
        // Ends the last line even when the file doesn't, so a token or comment can't run from one
        // program file into the next. There is room, because n is below source_buffer_size here.
        source_buffer[n++] = '\n';
    }
    source_buffer[n] = '\0';
    buffer_start = cursor = source_buffer;
    data_end = source_buffer + n;
}

// Moves on to the head of program_file_list, which must not be empty. The name pointer is taken
// before the node is freed, and the name itself has to outlive the node.
void next_program_file() {
    if (source_descriptor > 0)
        close(source_descriptor);
    ProgramFileNode *node = scanner.program_file_list;
    scanner.program_file_list = node->next;
    scanner.program_file = node->name;
    pool_free(node, sizeof(ProgramFileNode));
    open_program_file();
    // Lines are counted per file. token_line is reset too, because compile errors pair it with
    // program_file, which has just changed.
    current_line = scanner.token_line = 1;
    source_exhausted = false;
    // Must come before the fill, which copies this count into buffer_offset.
    source_bytes_read = 0;
    fill_source_buffer();
}

// The byte under the cursor, advancing. Past the end of the text the cursor
// stays one beyond the final NUL, so one push back returns to it.
int read_byte() {
    for (;;) {
        if (cursor < data_end) {
            unsigned char c = static_cast<unsigned char>(*cursor++);
            // A real NUL must not look like END_OF_TEXT, or the program would appear to stop in
            // the middle of a file.
            return c ? c : NUL_BYTE;
        }
        if (cursor > data_end)
            return END_OF_TEXT;
        if (!source_exhausted) {
            // The loop then tries again, because a refill or a new file has reset cursor and
            // data_end.
            fill_source_buffer();
        } else if (scanner.program_file_list) {
            next_program_file();
        } else {
            // Steps past the NUL so that push_back lands on data_end and the next read reports the
            // end again. Without the step, push_back would bring the last newline back.
            ++cursor;
            return END_OF_TEXT;
        }
    }
}

// Undoes the latest read_byte. One step is always possible, since even after a refill the byte
// just returned lies in the current buffer.
inline void push_back() {
    --cursor;
}

// Whether `count` bytes can be pushed back within the current buffer.
inline bool can_push_back(std::size_t count) {
    return static_cast<std::size_t>(cursor - buffer_start) >= count;
}

// The table is indexed by byte value, and NUL_BYTE isn't one, so it gets its class without a
// lookup.
inline int byte_class(int c) {
    return c == NUL_BYTE ? static_cast<int>(CC_OTHER) : char_class_table[c];
}

[[noreturn]] void fatal_compile_error() {
    exit_process(2);
}

// Appends a byte of a name, number or string to scratch_buffer.
void store_token_byte(std::size_t *length, int c) {
    if (*length >= scratch_buffer_size - 1) {
        scanner.scratch_buffer[*length] = '\0';
        report_compile_error("string too long \"%.10s ...", scanner.scratch_buffer);
        fatal_compile_error();
    }
    // NUL_BYTE goes in as a real zero byte, so *length, not strlen, is the size of the text.
    scanner.scratch_buffer[(*length)++] = static_cast<char>(c == NUL_BYTE ? 0 : c);
}

// Records an operator's spelling for the syntax-error messages. There is no length check; the
// callers pass literals of at most three characters.
void set_scratch(const char *text) {
    std::strcpy(scanner.scratch_buffer, text);
}

// After a backslash inside a string or a regular expression: a newline joins
// the next line (and is counted), and the end of the text is left for the
// caller's own check. True when the reader should go on with the next byte.
bool skipped_continuation(int d) {
    if (d == '\n') {
        // Only current_line moves; token_line keeps the line on which the string or expression
        // began.
        ++current_line;
        return true;
    }
    if (d == END_OF_TEXT) {
        push_back();
        return true;
    }
    return false;
}

// Leaves the newline unread, so the caller still counts it and can treat it as a terminator.
void skip_comment() {
    int c;
    do
        c = read_byte();
    while (c != '\n' && c != END_OF_TEXT);
    push_back();
}

void skip_blanks() {
    int c;
    do
        c = read_byte();
    while (byte_class(c) == CC_BLANK);
    push_back();
}

// After a closing brace: blanks, then one `;` if it comes next.
void skip_blanks_and_semicolon() {
    skip_blanks();
    if (read_byte() != ';')
        push_back();
}

// The next byte after a backslash where newlines are skipped: a newline joins
// the lines; the end of text is left for the caller; anything else is an
// unexpected character, counted here.
bool continue_line_after_backslash() {
    // Blanks between the backslash and the newline are accepted, so trailing spaces don't break a
    // continuation.
    skip_blanks();
    int c = read_byte();
    if (c == '\n') {
        // token_line moves as well, because the token being looked for starts on the new line or
        // later.
        scanner.token_line = ++current_line;
        return true;
    }
    push_back();
    if (c == END_OF_TEXT)
        return false;
    // report_unexpected_character takes its byte from token_value. The backslash is already
    // consumed and only the byte after it was pushed back, so scanning resumes there.
    scanner.token_value.ival = '\\';
    report_unexpected_character();
    if (++compile_error_count >= compile_error_limit)
        fatal_compile_error();
    return false;
}

// ---- Numbers --------------------------------------------------------------

bool is_digit(int c) {
    return byte_class(c) == CC_DIGIT;
}

void store_digits(std::size_t *length) {
    int c;
    while (is_digit(c = read_byte()))
        store_token_byte(length, c);
    push_back();
}

// Reads a number whose first byte is `first`. On a malformed number the
// result is 0 and *error_token names the token to return instead.
double read_number(int first, int *error_token) {
    *error_token = 0;
    std::size_t length = 0;
    bool seen_dot = false;
    // A dot needs a digit after it to start a number: `.5` is 0.5, while `.x` yields TK_BADCHAR
    // with the dot consumed and the `x` still to be read.
    if (first == '.') {
        int c = read_byte();
        push_back();
        if (!is_digit(c)) {
            *error_token = TK_BADCHAR;
            scanner.token_value.ival = '.';
            return 0.0;
        }
        store_token_byte(&length, '.');
        seen_dot = true;
        store_digits(&length);
    } else {
        store_token_byte(&length, first);
        store_digits(&length);
        int c = read_byte();
        if (c == '.') {
            store_token_byte(&length, c);
            seen_dot = true;
            // No digit is required after the dot here, so `1.` is read as 1.
            store_digits(&length);
        } else {
            push_back();
        }
    }
    int c = read_byte();
    // An `e` belongs to the number only if a digit or sign follows. In `1ex` both `e` and `x` are
    // pushed back and become a name.
    if (c == 'e' || c == 'E') {
        int d = read_byte();
        if (is_digit(d) || d == '+' || d == '-') {
            store_token_byte(&length, c);
            store_token_byte(&length, d);
            store_digits(&length);
        } else {
            // The two bytes may lie on either side of a refill, and then the `e` is no longer in
            // the buffer. The number is given up as TK_BADNUMBER instead of moving the cursor
            // before buffer_start.
            if (!can_push_back(2)) {
                scanner.scratch_buffer[length] = '\0';
                *error_token = TK_BADNUMBER;
                return 0.0;
            }
            push_back();
            push_back();
        }
    } else {
        push_back();
    }
    scanner.scratch_buffer[length] = '\0';
    // strtod expects the decimal point of the current locale, while program text uses a dot.
    // seen_dot guarantees that strchr finds one.
    if (seen_dot && decimal_point_char)
        *std::strchr(scanner.scratch_buffer, '.') = decimal_point_char;

    char *end;
    errno = 0;
    double value = std::strtod(scanner.scratch_buffer, &end);
    // On underflow strtod returns a value near zero and on overflow a huge one, so comparing with
    // 1.0 tells them apart.
    if (errno == ERANGE)
        report_compile_error("%s : decimal %sflow", scanner.scratch_buffer,
                             std::fabs(value) < 1.0 ? "under" : "over");
    // Bytes stored but not used by strtod go back to the input. For `1e+x` the scratch text is
    // `1e+`, strtod stops after `1`, unread is 2, and the cursor returns to the `e`; the next
    // tokens are `e`, `+` and `x`. This works because each stored byte was one byte read and the
    // cursor stands just after the last of them.
    std::size_t unread = static_cast<std::size_t>(scanner.scratch_buffer + length - end);
    if (unread > 0) {
        if (!can_push_back(unread)) {
            *error_token = TK_BADNUMBER;
            return 0.0;
        }
        cursor -= unread;
        *end = '\0';
    }
    return value;
}

// The result belongs to the token and is given back through release_number, which recognizes the
// two shared addresses.
double *number_address(double value) {
    if (value == 0.0)
        return &shared_zero;
    if (value == 1.0)
        return &shared_one;
    double *p = static_cast<double *>(pool_alloc(sizeof(double)));
    *p = value;
    return p;
}

// ---- Strings and regular expressions ----------------------------------------

int read_string() {
    std::size_t length = 0;
    bool has_escapes = false;
    for (;;) {
        int c = read_byte();
        if (c == '"')
            break;
        if (c == '\n' || c == END_OF_TEXT) {
            scanner.scratch_buffer[length] = '\0';
            report_compile_error("runaway string constant \"%.10s ...", scanner.scratch_buffer);
            fatal_compile_error();
        }
        if (c == '\\') {
            int d = read_byte();
            if (skipped_continuation(d))
                continue;
            // Both bytes are stored unchanged, so `\"` doesn't close the string; the escapes are
            // decoded together once the whole text is known.
            store_token_byte(&length, c);
            store_token_byte(&length, d);
            has_escapes = true;
            continue;
        }
        store_token_byte(&length, c);
    }
    scanner.scratch_buffer[length] = '\0';
    if (has_escapes)
        rewrite_escapes(scanner.scratch_buffer, &length);
    // The length is passed along because the text may contain zero bytes.
    scanner.token_value.sp = string_from_bytes(scanner.scratch_buffer, length);
    return TK_STRING;
}

// Like store_token_byte, but with the limit for expressions. The terminator can land at index
// regex_size_limit, so scratch_buffer has to be longer than that.
void store_regex_byte(std::size_t *length, int c) {
    if (*length >= regex_size_limit) {
        scanner.scratch_buffer[*length] = '\0';
        report_compile_error("regular expression /%.10s ... exceeds implementation size limit (%d)",
                             scanner.scratch_buffer, static_cast<int>(regex_size_limit));
        fatal_compile_error();
    }
    scanner.scratch_buffer[(*length)++] = static_cast<char>(c == NUL_BYTE ? 0 : c);
}

// Reads up to the closing slash, which counts only outside brackets. In `[]/]/` the first `[` sets
// depth to 1 and after_bracket to 1; the `]` at length 1 is a member, the `/` is stored because
// depth is 1, the next `]` brings depth back to 0, and the final `/` ends the text `[]/]`.
int read_regex() {
    std::size_t length = 0;
    int depth = 0;
    std::size_t after_bracket = 0; // where a `]` is still the bracket's first member
    for (;;) {
        int c = read_byte();
        switch (c) {
        case '\n':
        case END_OF_TEXT:
            scanner.scratch_buffer[length] = '\0';
            report_compile_error("runaway regular expression /%.10s ...", scanner.scratch_buffer);
            fatal_compile_error();
        case '[':
            if (depth == 0) {
                depth = 1;
                after_bracket = length + 1;
            } else {
                // Inside a bracket `[` is an ordinary member unless it opens a class. In
                // `[[:alpha:]]` depth reaches 2, so it takes both closing brackets to return to 0.
                int d = read_byte();
                push_back();
                if (d == ':')
                    ++depth;
            }
            break;
        case '^':
            if (depth > 0 && length == after_bracket)
                after_bracket = length + 1;
            break;
        case ']':
            if (depth > 0 && length != after_bracket)
                --depth;
            break;
        case '/':
            if (depth == 0) {
                scanner.scratch_buffer[length] = '\0';
                SharedString *text = string_from_bytes(scanner.scratch_buffer, length);
                scanner.token_value.re = regex_cache_compile(text);
                // Only the string made here is released; the token carries the result of
                // regex_cache_compile.
                string_release(text);
                return TK_REGEX;
            }
            break;
        case '\\': {
            int d = read_byte();
            if (skipped_continuation(d))
                continue;
            // `\/` loses its backslash, which was there just to keep the slash from ending the
            // literal. Other escapes keep theirs for the expression compiler.
            if (d != '/')
                store_regex_byte(&length, c);
            // The escaped byte is stored below without going through the switch, so `\[` opens no
            // bracket and `\/` doesn't end the expression.
            c = d;
            break;
        }
        default:
            break;
        }
        store_regex_byte(&length, c);
    }
}

// ---- Names --------------------------------------------------------------

int name_token(Symbol *symbol) {
    scanner.token_value.sym = symbol;
    return scanner.last_token == TK_DOLLAR ? TK_DOLLAR_NAME : TK_NAME;
}

// Collects the name and lets the symbol's kind choose the token. Some kinds change on first
// mention, so a second mention of the same name can take another case.
int read_name(int first) {
    std::size_t length = 0;
    store_token_byte(&length, first);
    int c;
    for (;;) {
        c = read_byte();
        int cls = byte_class(c);
        if (cls != CC_LETTER && cls != CC_DIGIT)
            break;
        store_token_byte(&length, c);
    }
    push_back();
    scanner.scratch_buffer[length] = '\0';
    Symbol *symbol = symbol_find(scanner.scratch_buffer);
    // Kept because param_filter needs the symbol, while a TK_FUNC_NAME token carries only the
    // function record.
    last_symbol = symbol;
    switch (symbol->kind) {
    case SYM_UNTYPED:
        c = read_byte();
        push_back();
        // The parenthesis must touch the name: an untyped `f(` becomes a function at once, while
        // `f (` stays a plain name.
        if (c == '(') {
            symbol->kind = SYM_FUNCTION;
            symbol->function = new_function_record(symbol->name);
            scanner.token_value.fbp = symbol->function;
            return TK_FUNC_NAME;
        }
        return name_token(symbol);
    case SYM_KEYWORD:
        return symbol->token;
    case SYM_BUILTIN:
        scanner.token_value.bip = symbol->builtin;
        return TK_BUILTIN;
    case SYM_FIELD:
        // After "$" a field variable is a name like any other, so that $NF++ is
        // ($NF)++ and not $(NF++).
        if (scanner.last_token == TK_DOLLAR)
            return name_token(symbol);
        scanner.token_value.cp = symbol->cell;
        return TK_FIELD;
    case SYM_FUNCTION:
        scanner.token_value.fbp = symbol->function;
        return TK_FUNC_NAME;
    case SYM_NR:
        // The first mention sets the flag and turns the symbol into an ordinary variable, so later
        // mentions go through SYM_VARIABLE.
        scanner.nr_referenced = 1;
        symbol->kind = SYM_VARIABLE;
        return name_token(symbol);
    case SYM_ENVIRON:
        // The array is created and filled on first mention only; the new kind keeps it from being
        // loaded again.
        symbol->kind = SYM_ARRAY;
        symbol->array = array_new();
        load_environ(symbol->array);
        return name_token(symbol);
    case SYM_VARIABLE:
    case SYM_ARRAY:
    case SYM_LOCAL_UNTYPED:
    case SYM_LOCAL_VARIABLE:
    case SYM_LOCAL_ARRAY:
        return name_token(symbol);
    default:
        internal_error("find returned bad st type");
    }
}

// ---- Dollar ---------------------------------------------------------------

int read_dollar() {
    skip_blanks();
    int c = read_byte();
    if (!is_digit(c) && c != '.') {
        push_back();
        return TK_DOLLAR;
    }
    int error_token;
    double d = read_number(c, &error_token);
    if (error_token)
        return error_token;
    if (d <= 0.0) {
        scanner.token_value.cp = &field_bank0[0];
        return TK_FIELD;
    }
    std::int64_t index = double_to_int64(d);
    // `$2.0` converts to 2 and compares equal. `$2.5` also converts to 2 but differs, so the error
    // is reported and scanning goes on with field 2.
    if (static_cast<double>(index) != d)
        report_compile_error("$%g is invalid field index", d);
    if (index >= FBANK_SIZE)
        check_field_index(index);
    scanner.token_value.cp = field_cell(index);
    return TK_FIELD;
}

// ---- param_filter -----------------------------------------------------------

// Inside the parameter list of a function definition a function name is a
// plain parameter name; the kinds of such names come back after the body.
enum FilterState {
    FILTER_IDLE,
    FILTER_AFTER_FUNCTION,
    FILTER_AFTER_NAME,
    FILTER_PARAMETERS,
    FILTER_AFTER_PARAMETERS,
    FILTER_BODY
};
constexpr int filter_saved_limit = 10;

// A symbol and the kind it had before it was used as a parameter name.
struct SavedKind {
    Symbol *symbol;
    std::uint8_t kind;
};

// Kept between calls, since each call sees one token; scanner_open resets the state and both
// counters.
int filter_state;
int filter_brace_depth;
Symbol *filter_function;
SavedKind filter_saved[filter_saved_limit];
int filter_saved_count;

// Follows a definition token by token. With `g` already a function, `function f(g) { }` goes
// through the states in order: `f` is remembered as filter_function, `g` is saved and returned as
// TK_NAME, and the `}` that brings the depth to 0 restores it. The kind itself isn't changed here
// before that restore.
int param_filter(int token) {
    switch (token) {
    case TK_FUNCTION:
        // Inside braces the keyword can't begin a definition, so the state is left alone there.
        if (filter_brace_depth == 0)
            filter_state = FILTER_AFTER_FUNCTION;
        break;
    case TK_FUNC_NAME:
        if (filter_state == FILTER_AFTER_FUNCTION) {
            filter_state = FILTER_AFTER_NAME;
            filter_function = last_symbol;
        } else if (filter_state == FILTER_PARAMETERS) {
            // `function f(f)` would make one symbol both the function and its parameter.
            if (last_symbol == filter_function) {
                report_compile_error("function parameter cannot be the function");
            } else if (filter_saved_count < filter_saved_limit) {
                filter_saved[filter_saved_count++] = {last_symbol, last_symbol->kind};
                scanner.token_value.sym = last_symbol;
                return TK_NAME;
            } else {
                report_compile_error("too many local/global symbol conflicts");
            }
        }
        break;
    case TK_LPAREN:
        if (filter_state == FILTER_AFTER_NAME)
            filter_state = FILTER_PARAMETERS;
        break;
    case TK_RPAREN:
        if (filter_state == FILTER_PARAMETERS)
            filter_state = FILTER_AFTER_PARAMETERS;
        break;
    case TK_LBRACE:
        ++filter_brace_depth;
        if (filter_state == FILTER_AFTER_PARAMETERS)
            filter_state = FILTER_BODY;
        break;
    case TK_RBRACE:
        if (filter_brace_depth > 0)
            --filter_brace_depth;
        if (filter_state == FILTER_BODY) {
            if (filter_brace_depth == 0) {
                // Undone last to first, so a symbol saved twice would end with the kind saved
                // first.
                while (filter_saved_count > 0) {
                    SavedKind &saved = filter_saved[--filter_saved_count];
                    saved.symbol->kind = saved.kind;
                }
                filter_state = FILTER_IDLE;
            }
        } else {
            filter_state = FILTER_IDLE;
        }
        break;
    default:
        break;
    }
    return token;
}

// Every token leaves through here.
int give(int token) {
    token = param_filter(token);
    scanner.last_token = token;
    return token;
}

// An operator of one byte, or of two when `second` follows.
int one_or_two(int second, int token_two, int token_one) {
    int c = read_byte();
    if (c == second)
        return give(token_two);
    push_back();
    return give(token_one);
}

// Whether the last token ended a statement or a program item (or nothing has
// been read yet), so that newlines after a `}` are not a terminator.
bool after_terminator() {
    return scanner.last_token == 0 || scanner.last_token == TK_NEWLINE ||
           scanner.last_token == TK_SEMICOLON || scanner.last_token == INSERTED_SEMICOLON ||
           scanner.last_token == TK_RBRACE;
}

// Returns 0 when the brace was dropped and next_token should read on. For `{ print }` the brace
// follows an unterminated statement, so the first call returns TK_SEMICOLON and leaves the brace
// unread; the second finds INSERTED_SEMICOLON in last_token and returns TK_RBRACE.
int closing_brace() {
    --scanner.brace_depth;
    if (scanner.brace_depth < 0) {
        report_compile_error("extra '}'");
        skip_blanks_and_semicolon();
        scanner.brace_depth = 0;
        // After a finished item the program level takes no newline: skip
        // them as the brace that closed the item did, and the token read on
        // in this call begins on the line reached. After a pattern they are
        // its terminator and stay.
        if (after_terminator()) {
            skip_newlines();
            scanner.token_line = current_line;
        }
        return 0;
    }
    if (after_terminator()) {
        // At program level `};` takes its semicolon along with the brace; inside a block the
        // semicolon stays a token.
        if (scanner.brace_depth == 0)
            skip_blanks_and_semicolon();
        skip_newlines();
        return give(TK_RBRACE);
    }
    // The statement before the brace has no terminator: give a `;` first and
    // read the brace again on the next call.
    ++scanner.brace_depth;
    push_back();
    // give isn't used here: last_token has to hold INSERTED_SEMICOLON, which differs from the
    // token returned.
    param_filter(TK_SEMICOLON);
    scanner.last_token = INSERTED_SEMICOLON;
    return TK_SEMICOLON;
}

// Tokens that can end an operand. After one of them `/` means division; after others it opens a
// regular expression.
constexpr int division_followers[] = {TK_NUMBER, TK_STRING,   TK_RPAREN, TK_NAME,    TK_DOLLAR_NAME,
                                      TK_REGEX,  TK_RBRACKET, TK_FIELD,  TK_GETLINE, TK_INCDEC};

// TK_INCDEC is the unclear case, since `++` may end an operand or precede one. It counts as
// division, as in `x++ / 2`, unless `=` comes next; then the text after the slash is read as an
// expression beginning with that `=`.
int slash() {
    bool follower = false;
    for (int token : division_followers)
        if (token == scanner.last_token)
            follower = true;
    if (follower && scanner.last_token != TK_INCDEC)
        return one_or_two('=', TK_DIV_ASSIGN, TK_DIVIDE);
    if (follower) {
        int c = read_byte();
        push_back();
        if (c != '=')
            return give(TK_DIVIDE);
    }
    return give(read_regex());
}

} // namespace

// Used after tokens where a newline has no meaning, such as `{`, `&&` and `,`. It updates
// current_line but not token_line, so the token just read keeps its own line.
void skip_newlines() {
    for (;;) {
        int c = read_byte();
        switch (byte_class(c)) {
        case CC_BLANK:
            break;
        case CC_HASH:
            skip_comment();
            break;
        case CC_NEWLINE:
            ++current_line;
            break;
        case CC_BACKSLASH:
            // The offending backslash has been reported and dropped; the byte after it is still
            // unread.
            if (!continue_line_after_backslash())
                return;
            break;
        default:
            push_back();
            return;
        }
    }
}

// Loops until a token is complete; blanks, comments, continuations and dropped brackets just start
// another round.
int next_token() {
    scanner.token_line = current_line;
    for (;;) {
        int c = read_byte();
        // Computed after the read, since a refill changes both buffer_offset and buffer_start.
        // read_byte has already advanced, hence the - 1: a first byte at index 5 leaves the cursor
        // at 6 and gives offset 5.
        scanner.token_offset = buffer_offset + static_cast<std::size_t>(cursor - 1 - buffer_start);
        scanner.token_offset_line = current_line;
        switch (byte_class(c)) {
        case CC_EOF:
            scanner.last_token = -1;
            return -1;
        case CC_BLANK:
            break;
        case CC_NEWLINE:
            ++current_line;
            // A run of blank lines and comments becomes a single TK_NEWLINE.
            skip_newlines();
            return give(TK_NEWLINE);
        case CC_SEMICOLON:
            skip_newlines();
            return give(TK_SEMICOLON);
        case CC_LBRACE:
            skip_newlines();
            ++scanner.brace_depth;
            return give(TK_LBRACE);
        case CC_RBRACE:
            if (int token = closing_brace())
                return token;
            break;
        case CC_QUESTION:
            return give(TK_QUESTION);
        case CC_COLON:
            return give(TK_COLON);
        case CC_BAR:
            if (read_byte() == '|') {
                skip_newlines();
                return give(TK_OROR);
            }
            push_back();
            // In `print a | "cmd"` the bar sends output to a command; within parentheses, or
            // outside print, it is TK_PIPE. Clearing print_context lets only the first redirection
            // of the statement count.
            if (scanner.print_context && scanner.paren_depth == 0) {
                scanner.print_context = 0;
                // The redirection kinds are -1 for `>`, -2 for `>>` and -3 for `|`.
                scanner.token_value.ival = -3;
                set_scratch("|");
                return give(TK_OUTPUT_REDIRECT);
            }
            return give(TK_PIPE);
        case CC_AMPERSAND:
            if (read_byte() == '&') {
                skip_newlines();
                return give(TK_ANDAND);
            }
            push_back();
            scanner.token_value.ival = '&';
            return give(TK_BADCHAR);
        case CC_PLUS:
        case CC_MINUS: {
            int d = read_byte();
            if (d == '=')
                return give(c == '+' ? TK_ADD_ASSIGN : TK_SUB_ASSIGN);
            if (d == c) {
                scanner.token_value.ival = c;
                set_scratch(c == '+' ? "++" : "--");
                return give(TK_INCDEC);
            }
            push_back();
            return give(c == '+' ? TK_PLUS : TK_MINUS);
        }
        case CC_STAR:
            if (read_byte() == '*') {
                // ** and **= are other spellings of ^ and ^=.
                if (read_byte() == '=') {
                    set_scratch("**=");
                    return give(TK_POW_ASSIGN);
                }
                push_back();
                set_scratch("**");
                return give(TK_POWER);
            }
            push_back();
            return one_or_two('=', TK_MUL_ASSIGN, TK_TIMES);
        case CC_SLASH:
            return slash();
        case CC_PERCENT:
            return one_or_two('=', TK_MOD_ASSIGN, TK_MODULO);
        case CC_CARET: {
            // one_or_two returns only the token, so the spelling is worked out from it afterwards.
            int token = one_or_two('=', TK_POW_ASSIGN, TK_POWER);
            set_scratch(token == TK_POWER ? "^" : "^=");
            return token;
        }
        case CC_LPAREN:
            ++scanner.paren_depth;
            return give(TK_LPAREN);
        case CC_RPAREN:
            if (--scanner.paren_depth < 0) {
                report_compile_error("extra ')'");
                // The stray parenthesis is dropped and the depth goes back to 0, so the next `(`
                // is counted correctly and the depth tests for `>` and `|` still work.
                scanner.paren_depth = 0;
                break;
            }
            return give(TK_RPAREN);
        case CC_LBRACKET:
            return give(TK_LBRACKET);
        case CC_RBRACKET:
            return give(TK_RBRACKET);
        case CC_LETTER:
            return give(read_name(c));
        case CC_DIGIT:
        case CC_DOT: {
            int error_token;
            double d = read_number(c, &error_token);
            // A literal 0 also gives d == 0.0, so it is error_token, 0 on success, that separates
            // the two cases.
            if (d == 0.0 && error_token)
                return give(error_token);
            scanner.token_value.dp = number_address(d);
            return give(TK_NUMBER);
        }
        case CC_DQUOTE:
            return give(read_string());
        case CC_BACKSLASH: {
            // As in skip_newlines, blanks may stand before the newline. Here any other byte makes
            // the backslash a TK_BADCHAR token for the parser instead of an error reported on the
            // spot.
            skip_blanks();
            int d = read_byte();
            if (d == '\n') {
                scanner.token_line = ++current_line;
                break;
            }
            if (d == END_OF_TEXT) {
                scanner.last_token = -1;
                return -1;
            }
            push_back();
            scanner.token_value.ival = '\\';
            return give(TK_BADCHAR);
        }
        case CC_HASH:
            skip_comment();
            break;
        case CC_EQUAL:
            return one_or_two('=', TK_EQ, TK_ASSIGN);
        case CC_BANG: {
            int d = read_byte();
            if (d == '~') {
                // The value tells the two match operators apart: 0 for `!~`, 1 for `~`.
                scanner.token_value.ival = 0;
                set_scratch("!~");
                return give(TK_MATCH_OP);
            }
            if (d == '=')
                return give(TK_NE);
            push_back();
            return give(TK_NOT);
        }
        case CC_TILDE:
            scanner.token_value.ival = 1;
            set_scratch("~");
            return give(TK_MATCH_OP);
        case CC_LESS:
            if (read_byte() == '=')
                return give(TK_LE);
            push_back();
            // The `<` after getline names an input file. The flag is cleared at once, so a later
            // `<` in the same expression is a comparison.
            if (scanner.getline_context) {
                scanner.getline_context = 0;
                return give(TK_INPUT_REDIRECT);
            }
            return give(TK_LT);
        case CC_GREATER:
            // `print a > "out"` redirects, while `print (a > b)` compares because paren_depth is
            // 1.
            if (scanner.print_context && scanner.paren_depth == 0) {
                scanner.print_context = 0;
                if (read_byte() == '>') {
                    scanner.token_value.ival = -2;
                    set_scratch(">>");
                } else {
                    push_back();
                    scanner.token_value.ival = -1;
                    set_scratch(">");
                }
                return give(TK_OUTPUT_REDIRECT);
            }
            return one_or_two('=', TK_GE, TK_GT);
        case CC_COMMA:
            skip_newlines();
            return give(TK_COMMA);
        case CC_DOLLAR:
            return give(read_dollar());
        default:
            // A NUL byte travels as 256 internally but is reported as byte value 0.
            scanner.token_value.ival = c == NUL_BYTE ? 0 : c;
            return give(TK_BADCHAR);
        }
    }
}

void scanner_open(const char *text) {
    // Opening again starts afresh (the tests scan many programs in one process).
    if (command_text)
        string_release(command_text);
    command_text = nullptr;
    if (source_descriptor > 0)
        close(source_descriptor);
    source_descriptor = -1;
    current_line = scanner.token_line = 1;
    scanner.token_offset = buffer_offset = source_bytes_read = 0;
    scanner.token_offset_line = 0;
    // last_token 0 means that nothing has been read yet, which after_terminator accepts as the end
    // of an item.
    scanner.last_token = scanner.brace_depth = scanner.paren_depth = scanner.print_context =
        scanner.getline_context = 0;
    filter_state = FILTER_IDLE;
    filter_brace_depth = filter_saved_count = 0;
    if (text) {
        std::size_t length = std::strlen(text);
        // One byte more than the text, for a final newline like the one a file buffer gets, so
        // both sources end the same way.
        command_text = string_new(length + 1);
        char *bytes = command_text->str();
        // The newline below ends the copy; string_new put the NUL after it.
        std::memcpy(bytes, text, length); // NOLINT(bugprone-not-null-terminated-result)
        bytes[length] = '\n';
        buffer_start = cursor = bytes;
        data_end = bytes + length + 1;
        source_exhausted = true;
    } else {
        open_program_file();
        // Allocated once and reused by later openings until scanner_close frees it. The extra byte
        // holds the NUL after a completely filled buffer.
        if (!source_buffer)
            source_buffer = static_cast<char *>(pool_alloc(source_buffer_size + 1));
        source_exhausted = false;
        fill_source_buffer();
    }
    // Leading blank lines are dropped before the first token, which also shows whether there is
    // any program at all.
    skip_newlines();
    if (read_byte() == END_OF_TEXT)
        exit_process(0);
    push_back();
}

// Compares addresses, not values. The size given to pool_free must match the allocation in
// number_address.
void release_number(double *constant) {
    if (constant != &shared_zero && constant != &shared_one)
        pool_free(constant, sizeof(double));
}

// Serves bytes from the buffer when *offset lies in it and from the file otherwise. With
// buffer_offset 100, 50 bytes buffered, *offset 120 and count 100, it copies 30 bytes from buffer
// index 20. The result can therefore be short although more text follows, and *offset isn't
// advanced by the amount copied.
std::size_t read_program_text(std::size_t *offset, char *destination, std::size_t count) {
    // Nothing is open before scanner_open or after scanner_close.
    if (!buffer_start)
        return 0;
    const std::size_t buffered = static_cast<std::size_t>(data_end - buffer_start);
    struct stat status;
    // pread needs a seekable file, so pipes and terminals are excluded, and command-line text has
    // no descriptor at all.
    const bool rereadable = !command_text && source_descriptor >= 0 &&
                            fstat(source_descriptor, &status) == 0 && S_ISREG(status.st_mode);
    if (*offset < buffer_offset && !rereadable)
        *offset = buffer_offset;
    if (*offset >= buffer_offset && *offset < buffer_offset + buffered) {
        std::size_t n = buffer_offset + buffered - *offset;
        if (n > count)
            n = count;
        std::memcpy(destination, buffer_start + (*offset - buffer_offset), n);
        return n;
    }
    if (!rereadable)
        return 0;
    // pread leaves the descriptor's own position alone, so the scanner's next refill continues
    // where it was. A failed read counts as no bytes.
    ssize_t n = pread(source_descriptor, destination, count, static_cast<off_t>(*offset));
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// The pointers are cleared along with the storage, so read_program_text returns 0 and a later
// scanner_open allocates a new buffer.
void scanner_close() {
    if (source_buffer) {
        pool_free(source_buffer, source_buffer_size + 1);
        source_buffer = nullptr;
    }
    if (command_text) {
        string_release(command_text);
        command_text = nullptr;
    }
    if (source_descriptor > 0)
        close(source_descriptor);
    source_descriptor = -1;
    buffer_start = cursor = data_end = nullptr;
    prepare_run_time_classes();
}

std::size_t function_record_count = 0;

FunctionRecord *new_function_record(const char *name) {
    // Counts records as they are made, so a name that appears only in a call is included.
    ++function_record_count;
    FunctionRecord *f = static_cast<FunctionRecord *>(pool_alloc(sizeof(FunctionRecord)));
    f->name = name;
    f->code = nullptr;
    f->size = 0;
    f->param_count = 0;
    f->param_kinds = nullptr;
    f->first_call_file = nullptr;
    f->first_call_line = 0;
    return f;
}

void report_unexpected_character() {
    // The mask keeps the value within one byte, so the hexadecimal form has two digits.
    unsigned c = static_cast<unsigned>(scanner.token_value.ival) & 0xffu;
    std::fprintf(stderr, "%s: %u: ", program_name, scanner.token_line);
    // Visible ASCII, 33 to 126, is shown as itself, such as '&'; blanks, control bytes and bytes
    // from 127 up appear in hexadecimal, so a NUL prints as 0x00.
    if (c > 32 && c < 127)
        std::fprintf(stderr, "unexpected character '%c'\n", static_cast<int>(c));
    else
        std::fprintf(stderr, "unexpected character 0x%02x\n", c);
}
