// Commands through /bin/sh, joined to kesh by pipes. See pipes.h.
#include "io/pipes.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/pool.h"
#include "io/input.h"

namespace {

bool kesh_ignores_sigpipe = false;

// Output commands write to a pipe whose reader may go away at any time; the
// stream then must end quietly instead of ending kesh. SIGPIPE is ignored from
// the first output command on, so a write to a reader that has gone fails with
// EPIPE. A disposition kesh was started with other than the default is kept.
void ignore_sigpipe() {
    static bool done = false;
    if (done)
        return;
    done = true;
    struct sigaction old {};
    sigaction(SIGPIPE, nullptr, &old);
    if (old.sa_handler != SIG_DFL)
        return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    kesh_ignores_sigpipe = true;
}

// Starts `/bin/sh -c -- command` ("--" so that a command text beginning with
// "-" is run, not read as options). `child_end`, unless -1, becomes the
// child's descriptor `target`; every other pipe is close-on-exec. The child
// gets the default action for SIGPIPE and for the signals in `defaults`, and
// an empty signal mask. Returns the process id, or -1 with errno.
pid_t spawn_shell(const char *command, int child_end, int target, const sigset_t *defaults) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    sigset_t to_default = *defaults;
    sigaddset(&to_default, SIGPIPE);
    sigset_t empty;
    sigemptyset(&empty);
    int error = 0;
    if (child_end >= 0)
        error = posix_spawn_file_actions_adddup2(&actions, child_end, target);
    if (error == 0)
        error = posix_spawnattr_setsigdefault(&attributes, &to_default);
    if (error == 0)
        error = posix_spawnattr_setsigmask(&attributes, &empty);
    if (error == 0)
        error =
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    if (error == 0) {
        char *argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                        const_cast<char *>("--"), const_cast<char *>(command), nullptr};
        error = posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv, environ);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return pid;
}

// A close-on-exec pipe whose two ends both lie above the standard descriptors
// (a closed standard descriptor would otherwise be reused for an end, and the
// child's dup2 onto it would go wrong). False with errno when it fails.
bool make_pipe(int ends[2]) {
    if (pipe2(ends, O_CLOEXEC) != 0)
        return false;
    for (int i = 0; i < 2; ++i) {
        ends[i] = descriptor_above_standard(ends[i]);
        if (ends[i] < 0) {
            int saved = errno;
            if (ends[1 - i] >= 0)
                close(ends[1 - i]);
            errno = saved;
            return false;
        }
    }
    return true;
}

// Starts the command on a new pipe whose end `child_side` (0 read, 1 write)
// becomes the child's descriptor of the same number. Returns kesh's end, or
// -1 with errno.
int start_on_pipe(const char *command, int child_side, pid_t *pid) {
    int ends[2];
    if (!make_pipe(ends))
        return -1;
    sigset_t none;
    sigemptyset(&none);
    *pid = spawn_shell(command, ends[child_side], child_side, &none);
    int saved = errno;
    close(ends[child_side]);
    if (*pid < 0) {
        close(ends[1 - child_side]);
        errno = saved;
        return -1;
    }
    return ends[1 - child_side];
}

// The write end of an output command's pipe behind its stdio stream.
struct PipeWriter {
    int descriptor;
    bool gone; // the command has gone: writes are dropped
};

// Writes everything or fails; EPIPE means the command has gone, which ends
// the stream quietly: this and later writes count as done.
ssize_t pipe_write(void *cookie, const char *data, std::size_t size) {
    auto *writer = static_cast<PipeWriter *>(cookie);
    std::size_t done = 0;
    while (!writer->gone && done < size) {
        ssize_t n = write(writer->descriptor, data + done, size - done);
        if (n >= 0)
            done += static_cast<std::size_t>(n);
        else if (errno == EPIPE)
            writer->gone = true;
        else if (errno != EINTR)
            return -1;
    }
    return static_cast<ssize_t>(size);
}

int pipe_close(void *cookie) {
    auto *writer = static_cast<PipeWriter *>(cookie);
    int result = close(writer->descriptor);
    pool_free(writer, sizeof(PipeWriter));
    return result == 0 || errno == EINTR ? 0 : -1;
}

} // namespace

int run_command(const char *line) {
    struct sigaction ignore {
    }, old_interrupt{}, old_quit{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_interrupt);
    sigaction(SIGQUIT, &ignore, &old_quit);
    // The command gets SIGINT and SIGQUIT as kesh had them before.
    sigset_t defaults;
    sigemptyset(&defaults);
    if (old_interrupt.sa_handler != SIG_IGN)
        sigaddset(&defaults, SIGINT);
    if (old_quit.sa_handler != SIG_IGN)
        sigaddset(&defaults, SIGQUIT);
    pid_t pid = spawn_shell(line, -1, -1, &defaults);
    int status = pid < 0 ? -1 : wait_command(pid, false);
    sigaction(SIGINT, &old_interrupt, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    return status;
}

FILE *open_output_command(const char *command, pid_t *pid) {
    ignore_sigpipe();
    int fd = start_on_pipe(command, 0, pid);
    if (fd < 0)
        return nullptr;
    auto *writer = static_cast<PipeWriter *>(pool_alloc(sizeof(PipeWriter)));
    writer->descriptor = fd;
    writer->gone = false;
    cookie_io_functions_t functions{nullptr, pipe_write, nullptr, pipe_close};
    FILE *stream = fopencookie(writer, "w", functions);
    if (!stream) {
        int saved = errno;
        pipe_close(writer);
        wait_command(*pid, false);
        errno = saved;
    }
    return stream;
}

InputBuffer *open_input_command(const char *command, pid_t *pid) {
    int fd = start_on_pipe(command, 1, pid);
    if (fd < 0)
        return nullptr;
    InputBuffer *in = input_from_fd(fd, false);
    in->flags |= IB_PIPE;
    return in;
}

int wait_command(pid_t pid, bool closed_early) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    if (WIFSIGNALED(status))
        return closed_early && WTERMSIG(status) == SIGPIPE ? 0 : 256 + WTERMSIG(status);
    int code = WEXITSTATUS(status);
    return closed_early && code == 128 + SIGPIPE ? 0 : code;
}

bool sigpipe_ignored_by_kesh() {
    return kesh_ignores_sigpipe;
}

void end_by_sigpipe() {
    std::signal(SIGPIPE, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGPIPE);
    _exit(128 + SIGPIPE);
}
