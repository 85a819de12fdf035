// Command pipes through temporary files. See pipes.h.
#include "io/pipes.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/globals.h"
#include "core/pool.h"
#include "io/files.h"
#include "io/input.h"

int command_number = 0;

namespace {

// "KESHTMPDIR" longer than this is not used.
constexpr std::size_t tmpdir_limit = 80;

// The prefix of every temporary name: "KESHTMPDIR" as given (a plain prefix,
// no separator added), else the directory named by TMPDIR with a "/", else
// "/tmp/". Never the current directory: a command such as ls would see its
// own file there, and a read-only directory would make every command fail.
const char *temp_prefix() {
    static char *prefix = nullptr;
    if (prefix)
        return prefix;
    const char *dir = std::getenv("KESHTMPDIR");
    const char *slash = "";
    if (!dir || std::strlen(dir) > tmpdir_limit) {
        dir = std::getenv("TMPDIR");
        if (!dir || !*dir)
            dir = "/tmp";
        if (dir[std::strlen(dir) - 1] != '/')
            slash = "/";
    }
    std::size_t n = std::strlen(dir) + std::strlen(slash) + 1;
    prefix = static_cast<char *>(pool_alloc(n));
    std::snprintf(prefix, n, "%s%s", dir, slash);
    return prefix;
}

// A temporary file that exists: its command number and its name. The live
// files form a list that the signal handler walks, so a node is linked only
// once complete and unlinked before it is freed.
struct TempFile {
    TempFile *volatile next;
    int number;
    std::size_t size; // bytes of this block
    char name[1];     // prefix "KESH" pid "." number, NUL-terminated
};

TempFile *volatile temp_files = nullptr;

// Only async-signal-safe calls: the handler below runs it.
void remove_all_temp_files() {
    for (TempFile *t = temp_files; t; t = t->next)
        unlink(t->name);
}

extern "C" void remove_temp_files_and_die(int sig) {
    remove_all_temp_files();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}

// Installed with the first temporary file: the signals that end kesh, and
// SIGABRT, which a failed consistency check raises. A signal the process was
// started with ignored stays ignored (as under nohup); the others get a
// handler, never SIG_IGN, which the commands would inherit. The exit hook removes what an
// exit path left (normally close_command_pipes has removed everything).
void guard_temp_files() {
    static bool guarded = false;
    if (guarded)
        return;
    guarded = true;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGABRT}) {
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        if (old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = remove_temp_files_and_die;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, nullptr);
    }
    std::atexit(remove_all_temp_files);
}

// Creates the temporary file of `number` exclusively, so that a file or link
// placed under its name beforehand is never followed or overwritten, and
// records it. Returns the open descriptor (close-on-exec) or -1 with errno.
int create_temp_file(int number, int access) {
    guard_temp_files();
    const char *prefix = temp_prefix();
    std::size_t size = sizeof(TempFile) + std::strlen(prefix) + 32;
    TempFile *t = static_cast<TempFile *>(pool_alloc(size));
    t->number = number;
    t->size = size;
    std::snprintf(t->name, size - sizeof(TempFile) + 1, "%sKESH%04X.%03X", prefix,
                  static_cast<unsigned>(getpid()), static_cast<unsigned>(number));
    int fd = open(t->name, access | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        int saved = errno;
        pool_free(t, size);
        errno = saved;
        return -1;
    }
    t->next = temp_files;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    temp_files = t;
    return fd;
}

TempFile *find_temp_file(int number) {
    for (TempFile *t = temp_files; t; t = t->next)
        if (t->number == number)
            return t;
    return nullptr;
}

// Writes the name as one shell word into out (when out is not null) and
// returns its length: unchanged when every byte is one the shell takes
// literally, as in the usual names, else in single quotes with each quote
// in it written as '\''. A TMPDIR with a blank in it thus still names it.
std::size_t shell_word(const char *name, char *out) {
    if (name[std::strspn(name, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                               "0123456789_./+,:@%-")] == 0) {
        std::size_t n = std::strlen(name);
        if (out)
            std::memcpy(out, name, n);
        return n;
    }
    std::size_t n = 0;
    auto put = [&](const char *text) {
        for (; *text; ++text, ++n)
            if (out)
                out[n] = *text;
    };
    put("'");
    for (const char *p = name; *p; ++p) {
        char one[2] = {*p, 0};
        put(*p == '\'' ? "'\\''" : one);
    }
    put("'");
    return n;
}

// "{ command\n} > name" or "{ command\n} < name": the group sends the output
// of every command of a list (and reads the input of every one) through the
// file; the newline ends a trailing comment. Returns run_command's result.
int run_grouped(const char *command, const char *redirection, const char *name) {
    std::size_t head = std::strlen(command) + 7; // "{ " command "\n} " redirection " "
    std::size_t size = head + shell_word(name, nullptr) + 1;
    char *line = static_cast<char *>(pool_alloc(size));
    std::snprintf(line, size, "{ %s\n} %s ", command, redirection);
    line[head + shell_word(name, line + head)] = 0;
    int status = run_command(line);
    pool_free(line, size);
    return status;
}

} // namespace

int run_command(const char *line) {
    flush_all_output();
    int status = std::system(line);
    if (status == -1)
        return -1;
    return WIFSIGNALED(status) ? 256 + WTERMSIG(status) : WEXITSTATUS(status);
}

FILE *open_output_command(int *number) {
    *number = command_number++;
    int fd = create_temp_file(*number, O_WRONLY);
    if (fd < 0)
        return nullptr;
    FILE *stream = fdopen(fd, binary_mode_flags & 2 ? "wb" : "w");
    if (!stream) {
        int saved = errno;
        close(fd);
        remove_command_file(*number);
        errno = saved;
    }
    return stream;
}

// The command writes into the file by its name; kesh reads it through the
// descriptor it created, so what it reads is the file it made.
InputBuffer *open_input_command(const char *command, int *number, int *exit_status) {
    *number = command_number++;
    int fd = create_temp_file(*number, O_RDONLY);
    if (fd < 0)
        return nullptr;
    *exit_status = run_grouped(command, ">", temp_file_name(*number));
    return input_from_fd(fd, false);
}

int finish_output_command(const char *command, int number) {
    TempFile *t = find_temp_file(number);
    if (!t)
        return -1;
    int status = run_grouped(command, "<", t->name);
    remove_command_file(number);
    return status;
}

const char *temp_file_name(int number) {
    TempFile *t = find_temp_file(number);
    return t ? t->name : nullptr;
}

// The file goes first and the node after, so a signal in between finds at
// worst a name that no longer exists.
void remove_command_file(int number) {
    TempFile *volatile *link = &temp_files;
    for (TempFile *t = *link; t; link = &t->next, t = *link) {
        if (t->number != number)
            continue;
        unlink(t->name);
        *link = t->next;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        pool_free(t, t->size);
        return;
    }
}
