// The start-up sequence: every layer initialised in its fixed order.
#include "startup/startup.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <strings.h>
#include <unistd.h>

#include "builtins/handlers.h"
#include "builtins/random.h"
#include "core/diagnostics.h"
#include "core/exit.h"
#include "core/globals.h"
#include "core/symbol.h"
#include "engine/execute.h"
#include "frontend/code.h"
#include "frontend/keywords.h"
#include "io/files.h"
#include "records/array.h"
#include "records/field.h"
#include "records/special.h"
#include "records/variables.h"
#include "startup/options.h"

namespace {

void set_program_name(const char *argv0) {
    const char *slash = std::strrchr(argv0, '/');
    program_name = slash ? slash + 1 : argv0;
}

// "KESHBINMODE" sets the initial BINMODE; the options may change it again.
void binary_mode_from_environment() {
    const char *setting = std::getenv("KESHBINMODE");
    if (setting)
        set_binary_mode(static_cast<int>(option_number(setting)));
}

} // namespace

void initialise(int argc, char **argv) {
    // Every exit from here on finishes the command pipes and checks the last
    // flush of the output streams, the usage and version texts included.
    exit_set_hooks(close_command_pipes, flush_output_at_exit);
    set_program_name(argc > 0 ? argv[0] : "kesh");
    bind_special_variables();
    symbol_enter_builtins();
    seed_random_from_clock();
    symbol_enter_keywords();
    field_init();
    binary_mode_from_environment();
    process_command_line(argc, argv);
    init_main_code();
    file_table_init();
    standard_output_init();
    execute_init();
}

namespace {

bool codeset_is_utf8() {
    const char *codeset = nl_langinfo(CODESET);
    return codeset && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
}

} // namespace

void choose_character_mode() {
    character_mode = codeset_is_utf8();
}

void adopt_utf8_character_mode() {
    character_mode = 1;
    if (!codeset_is_utf8() && !std::setlocale(LC_CTYPE, "C.UTF-8"))
        std::setlocale(LC_CTYPE, "C.utf8");
}

void adopt_numeric_locale() {
    decimal_point_char = 0;
    if (std::setlocale(LC_NUMERIC, "")) {
        const char *point = std::localeconv()->decimal_point;
        if (point && point[0] && !point[1])
            decimal_point_char = point[0];
        else
            std::setlocale(LC_NUMERIC, "C");
    }
    if (decimal_point_char == '.')
        decimal_point_char = 0;
}
