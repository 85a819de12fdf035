// The command line, walked once from left to right at start-up.
#include "startup/options.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "builtins/random.h"
#include "core/diagnostics.h"
#include "core/escapes.h"
#include "core/exit.h"
#include "core/globals.h"
#include "core/pool.h"
#include "core/symbol.h"
#include "frontend/scanner.h"
#include "io/main_input.h"
#include "io/print.h"
#include "records/array.h"
#include "records/field.h"
#include "records/header.h"
#include "records/special.h"
#include "records/variables.h"
#include "regex/cache.h"
#include "startup/locale.h"

const OptionEntry option_table[option_count] = {
    {OPT_VERSION, 0, false, "version", 1},
    {OPT_BINMODE, 0, false, "binmode", 1},
    {OPT_DUMP, 0, false, "dump", 1},
    {OPT_EXEC, 0, true, "exec", 1},
    {OPT_HELP, 0, false, "help", 1},
    {OPT_INTERACTIVE, 0, false, "interactive", 1},
    {OPT_POSIX, 0, false, "posix", 1},
    {OPT_RANDOM, 0, true, "random", 1},
    {OPT_RE_INTERVAL, 2, false, "re-interval", 1},
    {OPT_SPRINTF, 0, true, "sprintf", 1},
    {OPT_TRADITIONAL, 0, false, "traditional", 1},
    {OPT_USAGE, 0, false, "usage", 1},
    {OPT_NO_EFFECT, 2, false, "lint", 1},
    {OPT_NO_EFFECT, 2, false, "lint-old", 1},
    {OPT_NO_EFFECT, 2, false, "non-decimal-data", 1},
    {OPT_CSV, 0, false, "csv", 2},
    {OPT_CSV_OUTPUT, 0, false, "csv-output", 2},
    {OPT_HEADER, 0, false, "header", 2},
    {OPT_BYTES, 0, false, "bytes", 2},
    {OPT_UTF8, 0, false, "utf8", 2},
};

namespace {

// The version banner's first line.
constexpr int version_major = 0;
constexpr int version_minor = 1;
constexpr const char *version_patch = ".0";
constexpr const char *version_date = "20261222";

const char *const usage_rows[] = {
    "Usage: kesh [Options] [Program] [file ...]",
    "",
    "Program:",
    "    The -f option value is the name of a file containing program text.",
    "    If no -f option is given, a \"--\" ends option processing; the following",
    "    parameters are the program text.",
    "",
    "Options:",
    "    -f program-file  Program  text is read from file instead of from the",
    "                     command-line.  Multiple -f options are accepted.",
    "    -F value         sets the field separator, FS, to value.",
    "    -v var=value     assigns value to program variable var.",
    "    -k               reads CSV input, the same as -W csv.",
    "    --               unambiguous end of options.",
    "",
    "    Implementation-specific options are prefixed with \"-W\".  They can be",
    "    abbreviated:",
    "",
    "    -W version       show version information and exit.",
    "    -W binmode",
    "    -W compat        pre-POSIX 2001.",
    "    -W csv           read records and fields as CSV; FS and RS are not used.",
    "    -W csv-output    print items and rebuilt records as quoted CSV.",
    "    -W dump          show assembler-like listing of program and exit.",
    "    -W help          show this message and exit.",
    "    -W header        the first record of each file names the columns.",
    "    -W interactive   set unbuffered output, line-buffered input.",
    "    -W exec file     use file as program as well as last option.",
    "    -W posix         stricter POSIX checking.",
    "    -W random=number set initial random seed.",
    "    -W sprintf=number adjust size of sprintf buffer.",
    "    -W bytes         characters are bytes, whatever the locale.",
    "    -W utf8          characters are UTF-8 sequences, whatever the locale.",
    "    -W usage         show this message and exit.",
};

// What an option does with its value.
enum ValueUse : int {
    VALUE_NONE = 0,   // takes no value; an inline one draws a warning
    VALUE_NUMBER = 1, // a number is required
    VALUE_FILE = 2,   // a program file name (exec)
};

// Indexed by OptionCode.
constexpr ValueUse value_use[] = {
    VALUE_NONE,   // not found
    VALUE_NONE,   // version
    VALUE_NUMBER, // binmode
    VALUE_NONE,   // dump
    VALUE_FILE,   // exec
    VALUE_NONE,   // help
    VALUE_NONE,   // interactive
    VALUE_NONE,   // posix
    VALUE_NUMBER, // random
    VALUE_NONE,   // re-interval
    VALUE_NUMBER, // sprintf
    VALUE_NONE,   // traditional
    VALUE_NONE,   // usage
    VALUE_NONE,   // lint, lint-old, non-decimal-data
    VALUE_NONE,   // csv
    VALUE_NONE,   // csv-output
    VALUE_NONE,   // header
    VALUE_NONE,   // bytes
    VALUE_NONE,   // utf8
};
static_assert(sizeof(value_use) / sizeof(value_use[0]) == OPT_UTF8 + 1, "one row per option code");

// One option being applied.
struct OptionItem {
    const char *item;  // the item text, from its start to the end of the argument
    const char *value; // its value, or null
    bool ends_options; // set by exec
};

[[noreturn]] void option_fatal(const char *format, const char *text) {
    report_error(0, format, text);
    exit_process(2);
}

// Case-insensitive comparison of the first n bytes of an option name.
bool abbreviates(const char *word, std::size_t n, const char *name) {
    return std::strlen(name) >= n && strncasecmp(word, name, n) == 0;
}

} // namespace

long option_number(const char *value) {
    std::size_t length = std::strcspn(value, ",");
    char *end;
    errno = 0;
    long n = std::strtol(value, &end, 0);
    if (end == value || (*end != '\0' && *end != ',') || errno == ERANGE) {
        report_error(0, "invalid numeric option: \"%.*s\"", static_cast<int>(length), value);
        exit_process(2);
    }
    return n;
}

namespace {

void act_ignore(OptionItem &) {}

void act_vacuous(OptionItem &o) {
    report_error(0, "vacuous option: -W \"%s\"", o.item);
}

void act_version(OptionItem &) {
    write_version(stdout);
    exit_process(0);
}

void act_binmode(OptionItem &o) {
    set_binary_mode(static_cast<int>(option_number(o.value)));
}

void act_dump(OptionItem &) {
    dump_mode = 1;
}

void act_exec(OptionItem &o) {
    scanner.program_file = o.value;
    o.ends_options = true;
}

void act_usage(OptionItem &) {
    write_usage(stdout);
    exit_process(0);
}

void act_interactive(OptionItem &) {
    interactive_mode = 1;
    std::setvbuf(stdout, nullptr, _IONBF, 0);
}

void act_posix(OptionItem &) {
    posix_mode = 1;
}

void act_random(OptionItem &o) {
    seed_random(static_cast<double>(option_number(o.value)));
}

void act_re_interval(OptionItem &) {
    re_interval_mode = 1;
}

// A larger sprintf buffer replaces the current one; a size within the
// default buffer changes nothing.
void act_sprintf(OptionItem &o) {
    long n = option_number(o.value);
    if (n > 0)
        sprintf_buffer_reserve(static_cast<std::size_t>(n));
}

void act_traditional(OptionItem &) {
    posix_mode = 0;
    re_interval_mode = 0;
}

void act_csv(OptionItem &) {
    csv_input = 1;
}

void act_csv_output(OptionItem &) {
    csv_output = 1;
}

// FIELDS and COL exist only under --header; they are entered before the program is
// compiled so that it sees them as arrays.
void act_header(OptionItem &) {
    if (!csv_header)
        header_arrays_init();
    csv_header = 1;
}

// FS and RS given before a mode option (-F, -v) were made ready for splitting in the
// mode then in force; a change of mode makes them ready again in the new one.
void separators_follow_mode(int previous_mode) {
    if (character_mode == previous_mode)
        return;
    regex_cache_mode_changed();
    Cell fs;
    cellcpy(&fs, &FS);
    field_assign(&FS, &fs);
    cell_release(&fs);
    set_rs_shadow();
}

void act_bytes(OptionItem &) {
    int previous = character_mode;
    character_mode = 0;
    separators_follow_mode(previous);
}

void act_utf8(OptionItem &) {
    int previous = character_mode;
    adopt_utf8_character_mode();
    separators_follow_mode(previous);
}

using OptionAction = void (*)(OptionItem &);

// Indexed by OptionCode.
constexpr OptionAction option_actions[] = {
    act_vacuous,     // not found
    act_version,     // version
    act_binmode,     // binmode
    act_dump,        // dump
    act_exec,        // exec
    act_usage,       // help
    act_interactive, // interactive
    act_posix,       // posix
    act_random,      // random
    act_re_interval, // re-interval
    act_sprintf,     // sprintf
    act_traditional, // traditional
    act_usage,       // usage
    act_ignore,      // lint, lint-old, non-decimal-data
    act_csv,         // csv
    act_csv_output,  // csv-output
    act_header,      // header
    act_bytes,       // bytes
    act_utf8,        // utf8
};
static_assert(sizeof(option_actions) / sizeof(option_actions[0]) == OPT_UTF8 + 1,
              "one action per option code");

// Applies one option with its value (or none). `item_length` is the item up to
// the next "," (or the end), as the missing-value message shows it.
void apply_option(int code, OptionItem &o, std::size_t item_length) {
    ValueUse use = value_use[code];
    if (use == VALUE_FILE && scanner.program_file)
        option_fatal("%s", "-W exec is incompatible with -f");
    if (use == VALUE_NONE && o.value && code != OPT_NOT_FOUND)
        report_error(0, "unexpected option value \"%s\"", o.item);
    if (use != VALUE_NONE && !o.value) {
        // exec without a file leaves no program: a silent end.
        if (use == VALUE_FILE)
            exit_process(0);
        report_error(0, "missing value for -W \"%.*s\"", static_cast<int>(item_length), o.item);
        exit_process(2);
    }
    option_actions[code](o);
}

// The inline value after the word: "=" followed by something other than NUL,
// "=" or ",".
const char *inline_value(const char *after_word) {
    if (after_word[0] == '=' && after_word[1] != '\0' && after_word[1] != '=' &&
        after_word[1] != ',')
        return after_word + 1;
    return nullptr;
}

// Processes the -W list `list`; values taken from the next argument come from
// argv[*next], which is then consumed. Returns true when exec ended the options.
bool process_w_list(const char *list, int argc, char **argv, int *next) {
    std::size_t length = std::strlen(list);
    std::size_t pos = 0;
    while (pos < length) {
        while (list[pos] == ',')
            pos++;
        if (pos >= length)
            break;
        const char *item = list + pos;
        const char *after_word = item + std::strcspn(item, "=,");
        int index = option_lookup(item, W_OPTION);
        int code = index < 0 ? OPT_NOT_FOUND : option_table[index].code;
        OptionItem o{item, inline_value(after_word), false};
        bool value_from_next = false;
        if (!o.value && !std::strchr(after_word, ',') && index >= 0 &&
            option_table[index].takes_value && *next < argc) {
            o.value = argv[(*next)++];
            value_from_next = true;
        }
        const char *item_end = item + std::strcspn(item, ",");
        const char *resume;
        if (o.value && !value_from_next)
            resume = o.value + std::strcspn(o.value, ",");
        else
            resume = *item_end ? item_end + 1 : item_end;
        apply_option(code, o, static_cast<std::size_t>(item_end - item));
        if (o.ends_options)
            return true;
        if (value_from_next)
            break;
        pos = static_cast<std::size_t>(resume - list);
    }
    return false;
}

// The admission of long options, by the first character of KESH_LONG_OPTIONS.
enum LongOptionPolicy : int {
    LONG_IF_KNOWN, // unset or "i...": known options admitted, unknown ones fatal
    LONG_ALWAYS,   // "a...": always admitted, unknown ones only warned about
    LONG_IGNORED,  // "w...": every long option skipped with a warning
    LONG_REFUSED,  // anything else: every long option fatal
};

LongOptionPolicy long_option_policy() {
    const char *setting = std::getenv("KESH_LONG_OPTIONS");
    if (!setting)
        return LONG_IF_KNOWN;
    switch (setting[0]) {
    case 'i':
        return LONG_IF_KNOWN;
    case 'a':
        return LONG_ALWAYS;
    case 'w':
        return LONG_IGNORED;
    default:
        return LONG_REFUSED;
    }
}

// Processes the long option argv[*i] and advances *i past it (and past a value
// taken from the next argument). Returns true when exec ended the options.
bool process_long_option(int argc, char **argv, int *i) {
    const char *arg = argv[*i];
    const char *word = arg + 2;
    int index = option_lookup(word, LONG_OPTION);
    LongOptionPolicy policy = long_option_policy();
    ++*i;
    if (policy == LONG_IGNORED) {
        report_error(0, "ignored option: %s", arg);
        return false;
    }
    if (policy == LONG_REFUSED || (index < 0 && policy == LONG_IF_KNOWN))
        option_fatal("not an option: %s", arg);
    int code = index < 0 ? OPT_NOT_FOUND : option_table[index].code;
    OptionItem o{word, inline_value(word + std::strcspn(word, "=")), false};
    if (!o.value && index >= 0 && option_table[index].takes_value && *i < argc)
        o.value = argv[(*i)++];
    apply_option(code, o, std::strlen(word));
    return o.ends_options;
}

ProgramFileNode **program_file_tail = &scanner.program_file_list;

void add_program_file(const char *name) {
    if (!scanner.program_file) {
        scanner.program_file = name;
        return;
    }
    auto *node = static_cast<ProgramFileNode *>(pool_alloc(sizeof(ProgramFileNode)));
    node->next = nullptr;
    node->name = name;
    *program_file_tail = node;
    program_file_tail = &node->next;
}

// -F: the value's escapes are processed as in string constants and FS is
// assigned, which also prepares the splitting form of FS.
void set_field_separator(const char *text) {
    std::size_t size = std::strlen(text) + 1;
    char *copy = static_cast<char *>(pool_alloc(size));
    std::memcpy(copy, text, size);
    std::size_t length;
    process_escapes(copy, &length);
    Cell value;
    value.type = C_STRING;
    value.ptr = string_from_bytes(copy, length);
    pool_free(copy, size);
    field_assign(&FS, &value);
    cell_release(&value);
}

// ARGV[0] is the program name; the operands follow as mbstrn elements 1, 2, ...
void build_argv(int argc, char **argv, int first_operand) {
    Symbol *symbol = symbol_insert("ARGV");
    symbol->kind = SYM_ARRAY;
    symbol->array = ARGV = array_new();
    Cell key;
    key.type = C_DOUBLE;
    key.dval = 0;
    Cell *element = array_lookup(ARGV, &key, true);
    element->type = C_STRING;
    element->ptr = string_from_text(program_name);
    for (int k = first_operand; k < argc; k++) {
        key.dval += 1;
        element = array_lookup(ARGV, &key, true);
        element->type = C_MBSTRN;
        element->ptr = string_from_text(argv[k]);
    }
    cell_release(&ARGC);
    ARGC.type = C_DOUBLE;
    ARGC.dval = key.dval + 1;
}

} // namespace

int option_lookup(const char *text, OptionForm form) {
    std::size_t n = std::strcspn(text, form == W_OPTION ? "=," : "=");
    // An empty word names no option (it would otherwise abbreviate all of them).
    if (n == 0)
        return -1;
    int found = -1;
    for (int k = 0; k < option_count; k++) {
        const OptionEntry &e = option_table[k];
        if (form == W_OPTION && e.form == 2)
            continue;
        if (std::strlen(e.name) == n && std::memcmp(e.name, text, n) == 0)
            return k;
        if (n < static_cast<std::size_t>(e.shortest) || !abbreviates(text, n, e.name))
            continue;
        if (found < 0) {
            found = k;
        } else if (form == W_OPTION) {
            report_error(0, "ambiguous -W value: \"%.*s\" (%s vs %s)", static_cast<int>(n), text,
                         option_table[found].name, e.name);
        } else {
            report_error(0, "ambiguous long option: \"--%.*s\" (--%s vs --%s)", static_cast<int>(n),
                         text, option_table[found].name, e.name);
        }
    }
    if (found < 0 && form == W_OPTION && abbreviates(text, n, "POSIX_SPACE")) {
        report_error(0, "deprecated option, use -W posix");
        for (int k = 0; k < option_count; k++)
            if (option_table[k].code == OPT_POSIX)
                return k;
    }
    return found;
}

CommandLineResult parse_command_line(int argc, char **argv) {
    if (argc <= 1) {
        write_usage(stderr);
        exit_process(0);
    }
    int i = 1;
    bool options_ended = false;
    while (!options_ended && i < argc) {
        const char *arg = argv[i];
        if (arg[0] != '-')
            break;
        if (arg[1] == '\0') {
            if (scanner.program_file)
                break;
            exit_process(0);
        }
        if (arg[1] == '-' && arg[2] != '\0') {
            options_ended = process_long_option(argc, argv, &i);
            continue;
        }
        if (arg[1] == '-') {
            i++;
            break;
        }
        if (arg[2] == '\0' && i + 1 == argc) {
            if (std::strchr("WFvf", arg[1]))
                option_fatal("option %s lacks argument", arg);
            option_fatal("not an option: %s", arg);
        }
        const char *value = arg[2] ? arg + 2 : argv[i + 1];
        int next = arg[2] ? i + 1 : i + 2;
        switch (arg[1]) {
        case 'f':
            add_program_file(value);
            break;
        case 'F':
            set_field_separator(value);
            break;
        case 'v':
            if (!command_line_assign(value))
                option_fatal("improper assignment: -v %s", value);
            break;
        case 'W':
            options_ended = process_w_list(value, argc, argv, &next);
            break;
        case 'r':
            re_interval_mode = 1;
            next = i + 1;
            break;
        case 'k':
            csv_input = 1;
            next = i + 1;
            break;
        default:
            option_fatal("not an option: %s", arg);
        }
        i = next;
    }
    if (scanner.program_file) {
        build_argv(argc, argv, i);
        return CommandLineResult{nullptr, i};
    }
    if (i == argc)
        exit_process(0);
    build_argv(argc, argv, i + 1);
    return CommandLineResult{argv[i], i + 1};
}

void process_command_line(int argc, char **argv) {
    CommandLineResult source = parse_command_line(argc, argv);
    scanner_open(source.program_text);
}

void write_usage(std::FILE *stream) {
    for (const char *row : usage_rows) {
        std::fputs(row, stream);
        std::fputc('\n', stream);
    }
}

void write_version(std::FILE *stream) {
    std::fprintf(stream, "kesh %d.%d%s %s\n", version_major, version_minor, version_patch,
                 version_date);
    std::fputs("Copyright 2026, the kesh authors.\n"
               "kesh comes with no warranty; it may be copied and changed freely.\n"
               "\n",
               stream);
    std::fflush(stream);
    std::fprintf(stream, "%-20s%s\n", "random-funcs:", "srandom/random");
    std::fprintf(stream, "%-20s%s\n", "regex-funcs:", "internal");
    std::fprintf(stream, "%-20s%s\n", "characters:", character_mode ? "UTF-8" : "bytes");
    std::fputs("\ncompiled limits:\n", stream);
    std::fprintf(stream, "%-20s%.0f\n", "sprintf buffer", 8192.0);
    std::fprintf(stream, "%-20s%.0f\n", "maximum-integer", 9223372036854775808.0);
}
