// Entry point of kesh: the locale, the start-up sequence, then compilation
// and execution of the program. A program with functions runs on a thread
// whose stack is large and reserved lazily, so that AWK recursion is bounded
// by the call-nesting limit and by memory, not by the process's stack limit.
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <ucontext.h>
#include <unistd.h>

#include <clocale>
#include <cstddef>
#include <cstdlib>

#include "core/globals.h"
#include "engine/execute.h"
#include "frontend/compile.h"
#include "program/program.h"
#include "startup/locale.h"
#include "startup/startup.h"

namespace {

// The program compile_program produced.
Program *compiled = nullptr;

void *run_compiled(void *) {
    in_runtime = 1;
    // The interpreter ends the process itself when the program is done.
    run_program(compiled);
    return nullptr;
}

// The interpreter's stack: address space only, its pages taken as the
// recursion reaches them; 4 GiB holds call_nesting_cap levels. The address
// sanitizer refuses to clean a stack deeper than 64 MiB when the program
// exits from it (and says so on standard error), so its build keeps below
// that and has a lower bound.
#if defined(__SANITIZE_ADDRESS__)
#define KESH_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESH_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef KESH_ADDRESS_SANITIZER
constexpr std::size_t largest_stack = std::size_t{60} << 20;
#else
constexpr std::size_t largest_stack = std::size_t{4} << 30;
#endif
constexpr std::size_t smallest_stack = std::size_t{16} << 20;

#ifndef KESH_ADDRESS_SANITIZER
void run_on_switched_stack() {
    run_compiled(nullptr);
}

// Runs the program on the given stack and ends the process; returns when the
// switch could not be made.
void run_on_stack(void *stack, std::size_t size) {
    static ucontext_t caller, interpreter;
    if (getcontext(&interpreter) != 0)
        return;
    interpreter.uc_stack.ss_sp = stack;
    interpreter.uc_stack.ss_size = size;
    interpreter.uc_link = &caller;
    makecontext(&interpreter, run_on_switched_stack, 0);
    if (swapcontext(&caller, &interpreter) == 0)
        std::exit(0); // not reached: the interpreter ends the process itself
}
#endif

// Runs the program on a stack of its own and does not return; returns when
// none could be made (the address space is limited), and nothing has run.
void run_on_own_stack() {
    std::size_t size = largest_stack;
    rlimit address_space{};
    if (getrlimit(RLIMIT_AS, &address_space) == 0 && address_space.rlim_cur != RLIM_INFINITY &&
        size > address_space.rlim_cur / 4)
        size = static_cast<std::size_t>(address_space.rlim_cur / 4);
    std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    for (; size >= smallest_stack; size /= 2) {
        void *stack = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
        if (stack == MAP_FAILED)
            continue;
        // The lowest page stays unmapped: an overflow faults instead of
        // writing into whatever lies below.
        mprotect(stack, page, PROT_NONE);
        interpreter_stack_size = size - page;
        execute_init();
#ifdef KESH_ADDRESS_SANITIZER
        // The address sanitizer does not follow a switch of stacks within a
        // thread (it warns on standard error): its build runs a thread.
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstack(&attributes, stack, size);
        pthread_t thread;
        int failed = pthread_create(&thread, &attributes, run_compiled, nullptr);
        pthread_attr_destroy(&attributes);
        if (!failed) {
            // The main thread waits; the process ends when the interpreter
            // calls exit. (Leaving with pthread_exit instead saved a little
            // at exit, but a leak check at exit could then meet the main
            // thread half gone and hang the sanitizer build.)
            pthread_join(thread, nullptr);
            std::exit(0);
        }
#else
        // The main thread switches to the new stack: no second thread to
        // start, and the C library stays in its single-threaded mode.
        run_on_stack(stack, size);
#endif
        interpreter_stack_size = 0;
        execute_init();
        munmap(stack, size);
    }
}

} // namespace

int main(int argc, char **argv) {
    // Character classification follows the environment; all start-up work
    // (option numbers, -v assignments) reads and writes numbers with ".".
    std::setlocale(LC_CTYPE, "");
    choose_character_mode();
    std::setlocale(LC_NUMERIC, "C");
    initialise(argc, argv);
    adopt_numeric_locale();
    compiled = compile_program();
    // Only a program with functions can recurse; the others run here.
    if (compiled->function_count > 0)
        run_on_own_stack();
    run_compiled(nullptr); // on the process stack, bounded by its limit
    return 0;
}
