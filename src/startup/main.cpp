// Entry point of kesh: the locale, the start-up sequence, then compilation
// and execution of the program.
#include <clocale>

#include "core/diagnostics.h"
#include "frontend/compile.h"
#include "startup/exit.h"
#include "startup/startup.h"

int main(int argc, char **argv) {
    // Character classification follows the environment; all start-up work
    // (option numbers, -v assignments) reads and writes numbers with ".".
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_NUMERIC, "C");
    initialise(argc, argv);
    adopt_numeric_locale();
    compile_program();
    // Execution begins here once the interpreter exists; until then start-up
    // stops with this message.
    report_error(0, "the interpreter is not built yet: the program was not run");
    exit_process(2);
}
