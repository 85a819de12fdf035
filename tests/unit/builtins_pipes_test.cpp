// Commands through /bin/sh: the statuses they end with, output and input
// commands joined to kesh by pipes while they run, and the descriptors a
// command is given.
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "io/input.h"
#include "io/pipes.h"

namespace {

std::string read_file(const std::string &name) {
    std::string text;
    if (FILE *f = std::fopen(name.c_str(), "r")) {
        for (int c; (c = std::getc(f)) != EOF;)
            text += static_cast<char>(c);
        std::fclose(f);
    }
    return text;
}

std::string scratch_name(const char *tag) {
    return std::string(P_tmpdir) + "/kesh-pipes-test-" + std::to_string(getpid()) + tag;
}

std::string next_record(InputBuffer *in) {
    std::size_t length = 0;
    const char *record = input_read_record(in, &length);
    return record ? std::string(record, length) : "<end>";
}

TEST(BuiltinsPipes, RunCommandGivesTheExitCodeOrTheSignal) {
    EXPECT_EQ(run_command("exit 3"), 3);
    EXPECT_EQ(run_command("true"), 0);
    EXPECT_EQ(run_command("kill -TERM $$"), 256 + SIGTERM);
    EXPECT_EQ(run_command("kill -KILL $$"), 256 + SIGKILL);
    EXPECT_EQ(run_command("no-such-command-anywhere 2>/dev/null"), 127);
    // The text reaches the shell unchanged, a leading "-" and a trailing
    // backslash included.
    EXPECT_EQ(run_command("-no-such-option 2>/dev/null"), 127);
    EXPECT_EQ(run_command("test 'a\\' = a\\\\"), 0);
}

TEST(BuiltinsPipes, OutputCommandReadsWhatIsWrittenAndEndsAtClose) {
    std::string out = scratch_name(".out");
    pid_t pid = 0;
    std::string command = "read first; sort > " + out + "; echo $first >> " + out + "; exit 4";
    FILE *stream = open_output_command(command.c_str(), &pid);
    ASSERT_NE(stream, nullptr);
    EXPECT_GT(pid, 0);
    std::fputs("c\nb\na\n", stream);
    ASSERT_EQ(std::fclose(stream), 0);
    EXPECT_EQ(wait_command(pid, false), 4);
    EXPECT_EQ(read_file(out), "a\nb\nc\n");
    std::remove(out.c_str());
}

TEST(BuiltinsPipes, WritesToACommandThatHasGoneAreDroppedQuietly) {
    pid_t pid = 0;
    FILE *stream = open_output_command("exec 0<&-; exit 7", &pid);
    ASSERT_NE(stream, nullptr);
    std::string block(1 << 16, 'x');
    for (int i = 0; i < 64; ++i)
        std::fwrite(block.data(), 1, block.size(), stream);
    EXPECT_EQ(std::fflush(stream), 0);
    EXPECT_FALSE(std::ferror(stream));
    EXPECT_EQ(std::fclose(stream), 0);
    EXPECT_EQ(wait_command(pid, false), 7);
}

TEST(BuiltinsPipes, InputCommandIsReadWhileItRuns) {
    // The command writes one line and then waits for a line on a FIFO that the
    // test writes only after it has read the first: reading the first must not
    // wait for the command to end (or for a full buffer).
    std::string fifo = scratch_name(".fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    pid_t pid = 0;
    std::string command = "echo first; read answer < " + fifo + "; echo got $answer; exit 5";
    InputBuffer *in = open_input_command(command.c_str(), &pid);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(next_record(in), "first");
    int fd = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "yes\n", 4), 4);
    close(fd);
    EXPECT_EQ(next_record(in), "got yes");
    EXPECT_EQ(next_record(in), "<end>");
    input_close(in);
    EXPECT_EQ(wait_command(pid, false), 5);
    std::remove(fifo.c_str());
}

TEST(BuiltinsPipes, AnInputCommandClosedEarlyIsNotAFailure) {
    pid_t pid = 0;
    InputBuffer *in = open_input_command("yes", &pid);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(next_record(in), "y");
    input_close(in);
    EXPECT_EQ(wait_command(pid, true), 0);
    // Through a shell that reports the signal as its exit code.
    in = open_input_command("yes; exit $?", &pid);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(next_record(in), "y");
    input_close(in);
    EXPECT_EQ(wait_command(pid, true), 0);
    // Read to its end, a command that dies of SIGPIPE has failed.
    in = open_input_command("kill -PIPE $$", &pid);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(next_record(in), "<end>");
    input_close(in);
    EXPECT_EQ(wait_command(pid, false), 256 + SIGPIPE);
}

std::string all_records(const char *command) {
    pid_t pid = 0;
    InputBuffer *in = open_input_command(command, &pid);
    if (!in)
        return "<no command>";
    std::string text;
    for (std::string r; (r = next_record(in)) != "<end>";)
        text += r + " ";
    input_close(in);
    wait_command(pid, false);
    return text;
}

TEST(BuiltinsPipes, ACommandGetsOnlyItsOwnPipeAndTheDefaultSigpipe) {
    // The descriptors of the shell that runs the command, first with no other
    // command open.
    const char *list_fds = "ls /proc/$$/fd";
    std::string alone = all_records(list_fds);
    EXPECT_EQ(alone.rfind("0 1 ", 0), 0u) << alone;
    // Other commands' pipes open in kesh stay out of a new command.
    pid_t output_pid = 0, input_pid = 0;
    FILE *output = open_output_command("cat > /dev/null", &output_pid);
    InputBuffer *input = open_input_command("cat < /dev/null", &input_pid);
    ASSERT_NE(output, nullptr);
    ASSERT_NE(input, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old {};
    sigaction(SIGPIPE, &ignore, &old);
    EXPECT_EQ(all_records(list_fds), alone);
    std::string status = all_records("grep '^SigIgn' /proc/$$/status");
    sigaction(SIGPIPE, &old, nullptr);
    std::fclose(output);
    EXPECT_EQ(wait_command(output_pid, false), 0);
    input_close(input);
    EXPECT_EQ(wait_command(input_pid, false), 0);
    // SIGPIPE ignored in kesh is at its default in the command (bit 12 is signal 13).
    ASSERT_EQ(status.rfind("SigIgn:", 0), 0u) << status;
    unsigned long long mask = std::stoull(status.substr(7), nullptr, 16);
    EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u);
}

} // namespace
