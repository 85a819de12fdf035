// Entry point of kesh: the locale, the start-up sequence, then compilation
// and execution of the program.
#include <clocale>

#include "core/globals.h"
#include "engine/execute.h"
#include "frontend/code.h"
#include "frontend/compile.h"
#include "startup/startup.h"

int main(int argc, char **argv) {
    // Character classification follows the environment; all start-up work
    // (option numbers, -v assignments) reads and writes numbers with ".".
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_NUMERIC, "C");
    initialise(argc, argv);
    adopt_numeric_locale();
    compile_program();
    in_runtime = 1;
    // The interpreter ends the process itself when the program is done.
    execute(execution_start, eval_stack - 1, nullptr);
    return 0;
}
