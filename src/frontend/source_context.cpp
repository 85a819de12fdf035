// The source line and caret after a compile error: the line is read back from
// the program text around the current token, so the scanner keeps no copy of
// lines it has passed.
#include "frontend/source_context.h"

#include <cstddef>
#include <cstdio>
#include <unistd.h>

#include "core/diagnostics.h"
#include "frontend/scanner.h"

namespace {

// Bytes of program text looked at on each side of the token; a longer line is
// shown cut at the window's end, and one whose start lies farther back is not
// shown at all.
constexpr std::size_t reach = 2048;
constexpr const char *indent = "    ";

void write_source_context() {
    static const bool to_terminal = isatty(STDERR_FILENO) == 1;
    // An error reported for another line than the token's (a call checked
    // later) has no caret to show.
    if (!to_terminal || scanner.token_offset_line != scanner.token_line)
        return;
    char text[2 * reach];
    std::size_t start = scanner.token_offset > reach ? scanner.token_offset - reach : 0;
    std::size_t got = read_program_text(&start, text, sizeof text);
    while (got > 0 && got < sizeof text) {
        std::size_t next = start + got;
        std::size_t n = read_program_text(&next, text + got, sizeof text - got);
        if (n == 0 || next != start + got)
            break;
        got += n;
    }
    if (scanner.token_offset < start || scanner.token_offset > start + got)
        return;
    std::size_t caret = scanner.token_offset - start;
    // At the end of the text the caret stands after the last character of the
    // last line that has one.
    if (scanner.last_token == -1)
        while (caret > 0 && (text[caret - 1] == '\n' || text[caret - 1] == '\r'))
            --caret;
    std::size_t line_begin = caret;
    while (line_begin > 0 && text[line_begin - 1] != '\n')
        --line_begin;
    if (line_begin == 0 && start > 0)
        return;
    std::size_t line_end = caret;
    while (line_end < got && text[line_end] != '\n')
        ++line_end;
    if (line_end > line_begin && text[line_end - 1] == '\r')
        --line_end;
    if (caret > line_end)
        caret = line_end;

    // The caret line copies the tabs before the token so that it lines up, and
    // counts a multi-byte UTF-8 character once.
    char marks[2 * reach + 2];
    std::size_t length = 0;
    for (std::size_t i = line_begin; i < caret; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\t')
            marks[length++] = '\t';
        else if ((c & 0xc0) != 0x80)
            marks[length++] = ' ';
    }
    marks[length++] = '^';
    marks[length++] = '\n';
    std::fputs(indent, stderr);
    std::fwrite(text + line_begin, 1, line_end - line_begin, stderr);
    std::fputc('\n', stderr);
    std::fputs(indent, stderr);
    std::fwrite(marks, 1, length, stderr);
}

} // namespace

void install_source_context() {
    set_compile_context_writer(write_source_context);
}

void remove_source_context() {
    set_compile_context_writer(nullptr);
}
