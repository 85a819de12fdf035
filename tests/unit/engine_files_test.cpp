// The table of open files: the start-up entries, shared > and >> streams,
// move-to-front, and what close and fflush return.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "core/cell.h"
#include "io/files.h"

namespace {

// Position 0 is the head, the entry used last. The walk has no end check, so position must be
// below the number of entries.
std::string name_at(int position) {
    FileEntry *e = file_table;
    while (position-- > 0)
        e = e->next;
    return e->name->str();
}

class EngineFiles : public ::testing::Test {
  protected:
    // Gives each test an empty working directory, so relative names such as "out" cannot meet
    // files left by another run. The file table outlives a single test and is set up only once.
    void SetUp() override {
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        original_dir = cwd;
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
        char dir_template[] = "/tmp/kesh_files_XXXXXX";
        dir = mkdtemp(dir_template);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        if (!file_table)
            file_table_init();
    }
    void TearDown() override {
        // Leaves the directory before removing it.
        EXPECT_EQ(chdir(original_dir.c_str()), 0);
        EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
    }
    static SharedString *text(const char *s) { return string_from_text(s); }
    std::string dir;
    std::string original_dir;
};

TEST_F(EngineFiles, StartUpEntriesAndSharedOutputStreams) {
    // These positions hold only while no earlier lookup in this process has added or moved an
    // entry.
    EXPECT_EQ(name_at(0), "/dev/stdin");
    EXPECT_EQ(name_at(1), "/dev/stdout");
    EXPECT_EQ(name_at(2), "/dev/stderr");

    SharedString *out = text("out");
    SharedString *other = text("other");
    void *first = file_find(out, OUT_FILE);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(file_find(out, OUT_FILE), first);
    EXPECT_EQ(file_find(out, OUT_APPEND), first); // > and >> share one stream
    void *second = file_find(other, OUT_APPEND);
    EXPECT_NE(second, first);
    EXPECT_EQ(name_at(0), "other");
    EXPECT_EQ(file_find(out, OUT_FILE), first); // found again: moved to the front
    EXPECT_EQ(name_at(0), "out");
    EXPECT_EQ(name_at(1), "other");

    SharedString *stdout_name = text("/dev/stdout");
    // The name maps to the process's own stdout stream and opens nothing new.
    EXPECT_EQ(file_find(stdout_name, OUT_APPEND), stdout);

    // An input entry of the same name is a separate stream; close closes both.
    std::fputs("line\n", static_cast<FILE *>(first));
    // Flushing writes the buffered line out while the stream stays open.
    EXPECT_EQ(file_flush(out), 0);
    void *input = file_find(out, IN_FILE);
    ASSERT_NE(input, nullptr);
    EXPECT_NE(input, first);
    EXPECT_EQ(file_close(out), 0);
    // The first close removed both entries, so nothing of that name is left and close and flush
    // report -1.
    EXPECT_EQ(file_close(out), -1);
    EXPECT_EQ(file_flush(out), -1);
    EXPECT_EQ(file_flush(other), 0);
    EXPECT_EQ(file_close(other), 0);

    SharedString *missing = text("no-such-file");
    EXPECT_EQ(file_find(missing, IN_FILE), nullptr); // no message, no entry
    EXPECT_EQ(file_close(missing), -1);

    string_release(out);
    string_release(other);
    string_release(stdout_name);
    string_release(missing);
}

TEST_F(EngineFiles, AnOutputThatCannotBeOpenedIsFatal) {
    SharedString *bad = text("no/such/dir/f");
    // The exit happens in a child process, so this process carries on and still has to release the
    // name.
    EXPECT_EXIT(file_find(bad, OUT_FILE), ::testing::ExitedWithCode(2),
                "kesh: cannot open \"no/such/dir/f\" for output \\(No such file or directory\\)");
    string_release(bad);
}

} // namespace
