#include "io/files.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "core/cell.h"
#include "core/diagnostics.h"
#include "core/exit.h"
#include "core/globals.h"
#include "core/limits.h"
#include "core/pool.h"
#include "io/input.h"
#include "io/pipes.h"

FileEntry *file_table = nullptr;
FILE *standard_output = stdout;

namespace {

bool write_failure_reported = false;
// A write failed while the command pipes were finished: the last flush fails.
bool finishing_failed = false;

// One message is enough when a failure has already ended the run.
void report_write_failure_once() {
    if (!write_failure_reported)
        report_error(errno, "write failure");
    write_failure_reported = true;
    finishing_failed = true;
}

} // namespace

namespace {

FileEntry *new_entry(SharedString *name, int kind, void *stream) {
    auto *entry = static_cast<FileEntry *>(pool_alloc(sizeof(FileEntry)));
    entry->next = file_table;
    entry->name = name;
    entry->kind = static_cast<std::int16_t>(kind);
    entry->reopenable = false;
    entry->parked = false;
    entry->pid = 0;
    entry->stream = stream;
    entry->buffer = nullptr;
    file_table = entry;
    return entry;
}

bool same_name(const FileEntry *entry, const SharedString *name) {
    return entry->name && std::strcmp(entry->name->str(), name->str()) == 0;
}

// The entry's stream is one of the process's own: closing it must forget it.
void forget_standard_stream(FILE *stream) {
    if (stream == stdout)
        standard_output = nullptr;
}

// A failed write or flush that saw a broken pipe, while kesh ignores SIGPIPE
// for its commands, ends kesh as the signal would have.
void check_broken_pipe(int error) {
    if (error == EPIPE && sigpipe_ignored_by_kesh())
        end_by_broken_pipe();
}

// Closes an output stream; a failure is fatal.
void close_output_stream(FileEntry *entry) {
    auto *stream = static_cast<FILE *>(entry->stream);
    entry->stream = nullptr;
    forget_standard_stream(stream);
    int closed = std::fclose(stream);
    int error = errno;
    if (entry->buffer) {
        pool_free(entry->buffer, output_buffer_size);
        entry->buffer = nullptr;
    }
    if (closed != 0) {
        errno = error;
        check_broken_pipe(errno);
        report_error(errno, "close failed on file \"%s\"", entry->name->str());
        exit_process(2);
    }
}

// Closes an input command's pipe and waits for the command. Closed before the
// end of its output, the command may die of SIGPIPE: that is not its failure.
int close_input_command(FileEntry *entry) {
    auto *in = static_cast<InputBuffer *>(entry->stream);
    entry->stream = nullptr;
    bool closed_early = !(in->flags & IB_AT_EOF);
    input_close(in);
    return wait_command(entry->pid, closed_early);
}

// Closes one entry's stream by its kind and returns the result for `close`.
int close_entry(FileEntry *entry) {
    switch (entry->kind) {
    case OUT_FILE:
    case OUT_APPEND:
        close_output_stream(entry);
        return 0;
    case OUT_COMMAND:
        // What the program printed before the close comes before what the
        // command prints at its end.
        if (standard_output && std::fflush(standard_output) != 0)
            write_failure();
        close_output_stream(entry);
        return wait_command(entry->pid, false);
    case IN_FILE:
        input_close(static_cast<InputBuffer *>(entry->stream));
        entry->stream = nullptr;
        return 0;
    case IN_COMMAND:
        return close_input_command(entry);
    default:
        internal_error("bad kind in file table");
    }
}

void free_entry(FileEntry *entry) {
    if (entry->name)
        string_release(entry->name);
    pool_free(entry, sizeof(FileEntry));
}

// Opens the stream of a new entry; null when the open failed (errno says why).
void *open_entry_stream(FileEntry *entry) {
    const char *name = entry->name->str();
    bool binary = binary_mode_flags & 2;
    switch (entry->kind) {
    case OUT_FILE:
        return open_output_file(name, binary ? "wbe" : "we", &entry->buffer);
    case OUT_APPEND:
        return open_output_file(name, binary ? "abe" : "ae", &entry->buffer);
    case OUT_COMMAND: {
        flush_all_output();
        FILE *stream = open_output_command(name, &entry->pid);
        if (stream)
            entry->buffer = set_full_buffering(stream, nullptr);
        return stream;
    }
    case IN_COMMAND:
        flush_all_output();
        return open_input_command(name, &entry->pid);
    case IN_FILE:
        return input_open(name, false);
    default:
        internal_error("bad kind in file_find");
    }
}

bool out_of_descriptors(int error) {
    return error == EMFILE || error == ENFILE;
}

// Opens the entry's stream, parking output files while descriptors run out.
// Null when the open failed (errno says why).
void *open_with_descriptors(FileEntry *entry) {
    for (;;) {
        void *stream = open_entry_stream(entry);
        if (stream || !out_of_descriptors(errno))
            return stream;
        int error = errno;
        if (!park_least_recent_output()) {
            errno = error;
            return nullptr;
        }
    }
}

// A new output file's stream on a regular file may be parked later; terminals,
// pipes and other devices may not, since reopening them would not continue the
// same output.
void note_reopenable(FileEntry *entry) {
    auto *stream = static_cast<FILE *>(entry->stream);
    struct stat status;
    entry->reopenable = is_output_file_kind(entry->kind) && stream != stdout && stream != stderr &&
                        fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode);
}

// A parked file written to again: reopened to append to what it holds (its
// kind became OUT_APPEND when it was parked).
void reopen_parked(FileEntry *entry) {
    void *stream = open_with_descriptors(entry);
    if (!stream) {
        report_error(errno, "cannot open \"%s\" for output", entry->name->str());
        exit_process(2);
    }
    entry->stream = stream;
    entry->parked = false;
}

} // namespace

bool park_least_recent_output() {
    FileEntry *oldest = nullptr;
    for (FileEntry *entry = file_table; entry; entry = entry->next)
        if (entry->reopenable && entry->stream)
            oldest = entry;
    if (!oldest)
        return false;
    close_output_stream(oldest);
    oldest->parked = true;
    oldest->kind = OUT_APPEND;
    return true;
}

void file_table_init() {
    new_entry(string_from_text("/dev/stderr"), OUT_FILE, stderr);
    new_entry(string_from_text("/dev/stdout"), OUT_FILE, stdout);
    // Reading "/dev/stdin" opens standard input in an entry of its own: this
    // one has no stream, so no lookup ever matches it.
    new_entry(string_from_text("/dev/stdin"), IN_FILE, nullptr);
}

void standard_output_init() {
    // Standard output is never closed before the end of the run, so its buffer can be
    // static. Under -W interactive it stays unbuffered, so that the output for each line
    // arrives at once even through a pipe.
    static char standard_output_buffer[output_buffer_size];
    if (!isatty(STDOUT_FILENO) && !interactive_mode)
        set_full_buffering(stdout, standard_output_buffer);
}

char *set_full_buffering(FILE *stream, char *buffer) {
    // The stream layer would ignore the size without a buffer of ours and use the
    // file's block size instead.
    char *own = buffer ? nullptr : static_cast<char *>(pool_alloc(output_buffer_size));
    if (std::setvbuf(stream, buffer ? buffer : own, _IOFBF, output_buffer_size) != 0) {
        report_error(errno, "setvbuf failed on fileno %d", fileno(stream));
        exit_process(2);
    }
    return own;
}

FILE *open_output_file(const char *name, const char *mode, char **buffer) {
    FILE *stream = std::fopen(name, mode);
    if (!stream)
        return nullptr;
    if (isatty(fileno(stream)))
        std::setvbuf(stream, nullptr, _IONBF, 0);
    else
        *buffer = set_full_buffering(stream, nullptr);
    return stream;
}

void *file_find(SharedString *name, int kind) {
    FileEntry **link = &file_table;
    for (FileEntry *entry = file_table; entry; link = &entry->next, entry = entry->next) {
        if ((!entry->stream && !entry->parked) || !same_name(entry, name))
            continue;
        if (entry->kind != kind && !(is_output_file_kind(entry->kind) && is_output_file_kind(kind)))
            continue;
        *link = entry->next;
        entry->next = file_table;
        file_table = entry;
        if (entry->parked)
            reopen_parked(entry);
        return entry->stream;
    }

    // The name is kept while the file is open: not as a view that would hold a record.
    FileEntry *entry = new_entry(string_owned(string_ref(name)), kind, nullptr);
    entry->stream = open_with_descriptors(entry);
    if (entry->stream) {
        note_reopenable(entry);
        return entry->stream;
    }

    int error = errno;
    file_table = entry->next;
    if (is_output_kind(kind)) {
        report_error(error, "cannot open \"%s\" for output", name->str());
        free_entry(entry);
        exit_process(2);
    }
    if (error == EMFILE || error == ENFILE) {
        report_error(error, "cannot open \"%s\" for input", name->str());
        free_entry(entry);
        exit_process(2);
    }
    free_entry(entry);
    return nullptr;
}

int file_close(SharedString *name) {
    int result = -1;
    FileEntry **link = &file_table;
    while (FileEntry *entry = *link) {
        if (!same_name(entry, name)) {
            link = &entry->next;
            continue;
        }
        *link = entry->next;
        // The start-up "/dev/stdin" entry has nothing to close; closing it
        // only removes it, and counts as closing nothing. A parked file was
        // closed already.
        if (entry->stream)
            result = close_entry(entry);
        else if (entry->parked)
            result = 0;
        free_entry(entry);
    }
    return result;
}

int flush_stream(FILE *stream) {
    if (std::fflush(stream) != 0) {
        check_broken_pipe(errno);
        report_error(errno, "unexpected write error");
        return -1;
    }
    return 0;
}

int file_flush(SharedString *name) {
    if (name->len == 0)
        return flush_all_output();
    int result = -1;
    bool failed = false;
    for (FileEntry *entry = file_table; entry; entry = entry->next) {
        if ((!entry->stream && !entry->parked) || !is_output_kind(entry->kind) || !entry->name)
            continue;
        if (entry->name->len != name->len ||
            std::memcmp(entry->name->str(), name->str(), name->len) != 0)
            continue;
        result = 0; // a parked file was flushed when it was parked
        if (entry->stream && flush_stream(static_cast<FILE *>(entry->stream)) != 0)
            failed = true;
    }
    return failed ? -1 : result;
}

int flush_all_output() {
    int result = 0;
    for (FileEntry *entry = file_table; entry; entry = entry->next)
        if (entry->stream && is_output_kind(entry->kind) &&
            flush_stream(static_cast<FILE *>(entry->stream)) != 0)
            result = -1;
    return result;
}

void close_command_pipes() {
    // What the program printed itself comes before what the commands print
    // at their end, as when the program closes a command.
    if (standard_output && std::fflush(standard_output) != 0) {
        check_broken_pipe(errno);
        report_write_failure_once();
    }
    // Each stream is forgotten before it is closed, so an end of the process
    // while this runs does not finish it twice.
    for (FileEntry *entry = file_table; entry; entry = entry->next) {
        if (entry->kind != OUT_COMMAND || !entry->stream)
            continue;
        auto *stream = static_cast<FILE *>(entry->stream);
        entry->stream = nullptr;
        if (std::fclose(stream) != 0)
            report_write_failure_once();
        wait_command(entry->pid, false);
    }
    for (FileEntry *entry = file_table; entry; entry = entry->next)
        if (entry->kind == IN_COMMAND && entry->stream)
            close_input_command(entry);
}

void flush_standard_output() {
    if (standard_output && std::fflush(standard_output) != 0)
        check_broken_pipe(errno);
}

void end_by_broken_pipe() {
    for (FileEntry *entry = file_table; entry; entry = entry->next)
        if (entry->kind == OUT_COMMAND && entry->stream)
            std::fflush(static_cast<FILE *>(entry->stream));
    end_by_sigpipe();
}

void write_failure() {
    check_broken_pipe(errno);
    report_error(errno, "write failure");
    write_failure_reported = true;
    exit_process(2);
}

bool flush_output_at_exit() {
    bool ok = !finishing_failed;
    auto flush_checked = [&ok](FILE *stream) {
        errno = 0;
        if (std::fflush(stream) != 0 || std::ferror(stream)) {
            check_broken_pipe(errno);
            // One message is enough when the failure already ended the run.
            if (!write_failure_reported)
                report_error(errno, "write failure");
            ok = false;
        }
    };
    if (standard_output)
        flush_checked(standard_output);
    for (FileEntry *entry = file_table; entry; entry = entry->next) {
        if (!entry->stream || !is_output_file_kind(entry->kind))
            continue;
        auto *stream = static_cast<FILE *>(entry->stream);
        if (stream != stdout && stream != stderr)
            flush_checked(stream);
    }
    return ok;
}
