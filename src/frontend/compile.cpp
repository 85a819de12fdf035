/*
 * Drives a compilation from parsing to a runnable program; the source context is held only while
 * the parser runs, and calls are resolved after finish_code because settling an argument rewrites
 * its push in the finished block.
 */
#include "frontend/compile.h"

#include "core/diagnostics.h"
#include "core/exit.h"
#include "core/globals.h"
#include "frontend/code.h"
#include "frontend/function.h"
#include "frontend/listing.h"
#include "frontend/scanner.h"
#include "frontend/source_context.h"

Program *compile_program() {
    install_source_context();
    const int parse_status = parse_program();
    remove_source_context();
    if (parse_status != 0 || compile_error_count > 0)
        exit_process(2);
    scanner_close();
    finish_code();
    if (pending_calls)
        resolve_calls();
    if (compile_error_count > 0)
        exit_process(2);
    if (dump_mode) {
        write_listing();
        exit_process(0);
    }
    program.function_count = function_record_count;
    return &program;
}
