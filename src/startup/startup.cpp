// The start-up sequence: every layer initialised in its fixed order.
#include "startup/startup.h"

#include <cstdlib>
#include <cstring>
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
