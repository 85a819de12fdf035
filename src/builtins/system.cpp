// The time builtins systime, mktime and strftime, and system. Times are the
// platform's calendar time in seconds since the epoch; broken-down times and
// their texts come from the C library.
#include <cstdio>
#include <ctime>

#include "builtins/handlers.h"
#include "io/files.h"
#include "io/pipes.h"
#include "io/print.h"

namespace {

void set_number(Cell *c, double d) {
    c->type = C_DOUBLE;
    c->dval = d;
}

// The cell holds a string kind, its text usable as NUL-terminated text.
SharedString *text_of(Cell *c) {
    if (!is_string_kind(c->type))
        to_text(c);
    return cell_string(c);
}

std::time_t time_of(Cell *c) {
    to_number(c);
    return static_cast<std::time_t>(double_to_int64(c->dval));
}

} // namespace

Cell *bi_systime(Cell *sp) {
    ++sp;
    set_number(sp, static_cast<double>(std::time(nullptr)));
    return sp;
}

// mktime("YYYY MM DD HH MM SS [DST]"): local time; -1 when fewer than six
// numbers are read or the time cannot be represented. Without the seventh
// number the library decides on daylight-saving time.
Cell *bi_mktime(Cell *sp) {
    SharedString *spec = text_of(sp);
    int year, month, day, hour, minute, second, dst = -1;
    int n = std::sscanf(spec->str(), "%d %d %d %d %d %d %d", &year, &month, &day, &hour, &minute,
                        &second, &dst);
    string_release(spec);
    double result = -1;
    if (n >= 6) {
        std::tm broken{};
        broken.tm_year = year - 1900;
        broken.tm_mon = month - 1;
        broken.tm_mday = day;
        broken.tm_hour = hour;
        broken.tm_min = minute;
        broken.tm_sec = second;
        broken.tm_isdst = dst;
        result = static_cast<double>(std::mktime(&broken));
    }
    set_number(sp, result);
    return sp;
}

// strftime([format [, time [, utc]]]): format "%c" when absent or empty, the
// current time when none is given, UTC when utc is not 0. The text is made in
// sprintf_buffer; a text that does not fit (or a time the library cannot
// break down) gives the empty string.
Cell *bi_strftime(Cell *sp) {
    int argc = sp->type;
    Cell *first = sp - argc;
    const char *format = "%c";
    SharedString *format_string = nullptr;
    if (argc >= 1) {
        if (first->type != C_STRING)
            to_text(first);
        format_string = cell_string(first);
        if (format_string->len > 0)
            format = format_string->str();
    }
    std::time_t when = argc >= 2 ? time_of(first + 1) : std::time(nullptr);
    bool utc = false;
    if (argc >= 3) {
        to_number(first + 2);
        utc = double_to_int64(first[2].dval) != 0;
    }
    std::tm broken;
    bool known = utc ? gmtime_r(&when, &broken) != nullptr : localtime_r(&when, &broken) != nullptr;
    std::size_t length =
        known ? std::strftime(sprintf_buffer,
                              static_cast<std::size_t>(sprintf_buffer_end - sprintf_buffer), format,
                              &broken)
              : 0;
    if (format_string)
        string_release(format_string);
    first->type = C_STRING;
    first->ptr = string_from_bytes(sprintf_buffer, length);
    return first;
}

Cell *bi_system(Cell *sp) {
    SharedString *command = text_of(sp);
    flush_all_output();
    int status = run_command(command->str());
    string_release(command);
    set_number(sp, status);
    return sp;
}
