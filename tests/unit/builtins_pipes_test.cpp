// Command pipes through temporary files: the status a command line gives, the
// life of an output and an input command's file, and exclusive creation.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "io/input.h"
#include "io/pipes.h"

namespace {

bool exists(const std::string &name) {
    return access(name.c_str(), F_OK) == 0;
}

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

TEST(BuiltinsPipes, RunCommandGivesTheExitCodeOrTheSignal) {
    EXPECT_EQ(run_command("exit 3"), 3);
    EXPECT_EQ(run_command("true"), 0);
    EXPECT_EQ(run_command("kill -TERM $$"), 256 + SIGTERM);
    EXPECT_EQ(run_command("kill -KILL $$"), 256 + SIGKILL);
    EXPECT_EQ(run_command("no-such-command-anywhere 2>/dev/null"), 127);
}

TEST(BuiltinsPipes, OutputCommandRunsOnItsFileWhenFinished) {
    std::string out = scratch_name(".out");
    int before = command_number;
    int number = -1;
    FILE *stream = open_output_command(&number);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(number, before);
    EXPECT_EQ(command_number, before + 1);
    std::string name = temp_file_name(number);
    EXPECT_NE(name.find("KESH"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::fputs("b\na\n", stream);
    std::fclose(stream);
    // A command list: every command of it reads the file.
    std::string command = "read first; sort > " + out + "; echo $first >> " + out + "; exit 4";
    EXPECT_EQ(finish_output_command(command.c_str(), number), 4);
    EXPECT_EQ(read_file(out), "a\nb\n");
    EXPECT_FALSE(exists(name));
    EXPECT_EQ(temp_file_name(number), nullptr);
    std::remove(out.c_str());
}

TEST(BuiltinsPipes, InputCommandRunsAtOnceIntoItsFile) {
    int number = -1, status = -1;
    InputBuffer *in = open_input_command("echo one; echo two; exit 6 # comment", &number, &status);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(status, 6);
    std::string name = temp_file_name(number);
    EXPECT_TRUE(exists(name));
    std::size_t length = 0;
    std::string records;
    while (const char *r = input_read_record(in, &length))
        records += std::string(r, length) + "|";
    EXPECT_EQ(records, "one|two|");
    input_close(in);
    remove_command_file(number);
    EXPECT_FALSE(exists(name));
    remove_command_file(number);
}

TEST(BuiltinsPipes, AFileStandingUnderTheNextNameIsNeverUsed) {
    int number = -1;
    FILE *stream = open_output_command(&number);
    ASSERT_NE(stream, nullptr);
    std::string name = temp_file_name(number);
    std::fclose(stream);
    remove_command_file(number);
    // The names differ only in the number: make the next one exist.
    char next[16];
    std::snprintf(next, sizeof next, ".%03X", static_cast<unsigned>(command_number));
    std::string clash = name.substr(0, name.rfind('.')) + next;
    std::string victim = scratch_name(".victim");
    {
        FILE *v = std::fopen(victim.c_str(), "w");
        std::fputs("keep\n", v);
        std::fclose(v);
    }
    ASSERT_EQ(symlink(victim.c_str(), clash.c_str()), 0);
    int status = -1;
    errno = 0;
    EXPECT_EQ(open_input_command("echo overwritten", &number, &status), nullptr);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(read_file(victim), "keep\n");
    EXPECT_EQ(temp_file_name(number), nullptr);
    std::remove(clash.c_str());
    std::remove(victim.c_str());
}

} // namespace
