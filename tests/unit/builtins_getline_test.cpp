// getline from a file and from a command, through the file table: 1 for a
// record, 0 at the end (until close), -1 when nothing can be opened. The
// plain form reads the main input and is covered by the behaviour cases.
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "builtins/handlers.h"
#include "io/files.h"
#include "records/field.h"
#include "records/special.h"
#include "records/variables.h"

namespace {

// The set-up runs once for the whole suite, so the file table and the fields carry over from one
// test to the next. Each test therefore closes the names it has opened before it ends.
class BuiltinsGetline : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        bind_special_variables();
        field_init();
        file_table_init();
    }
};

Cell text_cell(const std::string &text) {
    return Cell{C_STRING, 0, string_from_bytes(text.data(), text.size()), 0};
}

// getline var < name
double from_file(const std::string &name, Cell *target) {
    // The target sits below the name and the IN_FILE marker is on top. The handler gets the top
    // cell and leaves its result in the bottom one, two cells lower.
    Cell stack[3] = {{C_NOINIT, 0, target, 0}, text_cell(name), {IN_FILE, 0, nullptr, 0}};
    Cell *top = bi_getline(&stack[2]);
    EXPECT_EQ(top, &stack[0]);
    EXPECT_EQ(top->type, C_DOUBLE);
    return top->dval;
}

// command | getline var
double from_command(const std::string &command, Cell *target) {
    // The operands are in the opposite order to the file form: the command was evaluated first, so
    // it lies below the target.
    Cell stack[3] = {text_cell(command), {C_NOINIT, 0, target, 0}, {IN_COMMAND, 0, nullptr, 0}};
    Cell *top = bi_getline(&stack[2]);
    EXPECT_EQ(top, &stack[0]);
    EXPECT_EQ(top->type, C_DOUBLE);
    return top->dval;
}

std::string text_of(const Cell &c) {
    return is_string_kind(c.type) ? std::string(cell_string(&c)->str(), cell_string(&c)->len)
                                  : "(not a string)";
}

// The string built here is a new object, so the open entry can only be found by its bytes, not by
// its address.
double close_name(const std::string &name) {
    SharedString *s = string_from_bytes(name.data(), name.size());
    int r = file_close(s);
    string_release(s);
    return r;
}

TEST_F(BuiltinsGetline, FileRecordsThenZeroUntilClosed) {
    std::string name = std::string(P_tmpdir) + "/kesh-getline-test-" + std::to_string(getpid());
    FILE *f = std::fopen(name.c_str(), "w");
    std::fputs("10\n\nlast\n", f);
    std::fclose(f);
    Cell var{C_NOINIT, 0, nullptr, 0};
    EXPECT_EQ(from_file(name, &var), 1);
    // A record that looks like a number gets the type C_MBSTRN, while the empty second record
    // stays a plain C_STRING.
    EXPECT_EQ(var.type, C_MBSTRN);
    EXPECT_EQ(text_of(var), "10");
    EXPECT_EQ(from_file(name, &var), 1);
    EXPECT_EQ(var.type, C_STRING);
    EXPECT_EQ(text_of(var), "");
    EXPECT_EQ(from_file(name, &var), 1);
    // All three records have been read. The end gives 0 each time and leaves the variable alone,
    // so it still holds "last" below.
    EXPECT_EQ(from_file(name, &var), 0);
    EXPECT_EQ(from_file(name, &var), 0);
    EXPECT_EQ(text_of(var), "last");
    EXPECT_EQ(close_name(name), 0);
    // After the close the same name is opened afresh and reading starts again at "10".
    EXPECT_EQ(from_file(name, &var), 1);
    EXPECT_EQ(text_of(var), "10");
    EXPECT_EQ(close_name(name), 0);
    cell_release(&var);
    std::remove(name.c_str());
    EXPECT_EQ(from_file(name, &var), -1);
}

TEST_F(BuiltinsGetline, CommandOutputThenZero) {
    Cell var{C_NOINIT, 0, nullptr, 0};
    EXPECT_EQ(from_command("echo hi; exit 7", &var), 1);
    EXPECT_EQ(text_of(var), "hi");
    // The same command text continues the command already open. A second run would give 1 and "hi"
    // again.
    EXPECT_EQ(from_command("echo hi; exit 7", &var), 0);
    EXPECT_EQ(text_of(var), "hi");
    // Closing a command returns its exit status, here the 7 from "exit 7".
    EXPECT_EQ(close_name("echo hi; exit 7"), 7);
    cell_release(&var);
}

TEST_F(BuiltinsGetline, RecordIntoAFieldRebuildsTheRecord) {
    SharedString *record = string_from_text("a b c");
    set_field0(record->str(), record->len);
    string_release(record);
    // The target is the cell of $2 itself, so "b" becomes "X" and the other two fields keep their
    // text.
    EXPECT_EQ(from_command("echo X", field_cell(2)), 1);
    need_field0(); // the rebuild waits for the next read of $0
    EXPECT_EQ(text_of(*field_cell(0)), "a X c");
    EXPECT_EQ(close_name("echo X"), 0);
}

} // namespace
