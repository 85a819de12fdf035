// Fields and the field-kind special variables: lazy splitting, assignment beyond NF,
// NF growing and shrinking, rebuilding with OFS, the CONVFMT/OFMT rules, extra banks.
#include <gtest/gtest.h>

#include <string>

#include "core/number_format.h"
#include "records/field.h"
#include "records/special.h"
#include "records/split.h"

namespace {

// Converts a copy, so the cell under test keeps its type and value; the rebuild test relies on
// this when it checks that $3 is still a number. The length comes from the string itself, so NUL
// bytes survive.
std::string text_of(const Cell *c) {
    Cell copy;
    cellcpy(&copy, c);
    to_text(&copy);
    std::string s(cell_string(&copy)->str(), cell_string(&copy)->len);
    cell_release(&copy);
    return s;
}

// The caller owns the new string and must release the cell or hand it over, as the fixture does
// with OFS.
Cell string_cell(const std::string &s) {
    return Cell{C_STRING, 0, string_from_bytes(s.data(), s.size()), 0.0};
}

// Goes through field_assign, so side effects such as a new field count or a stale $0 happen as
// they would in a program. The temporary stays owned here and is released afterwards.
void assign_text(Cell *target, const std::string &s) {
    Cell v = string_cell(s);
    field_assign(target, &v);
    cell_release(&v);
}

void assign_number(Cell *target, double d) {
    Cell v = {C_DOUBLE, 0, nullptr, d};
    field_assign(target, &v);
}

void set_record(const std::string &s) {
    set_field0(s.data(), s.size());
}

// Reads $0 the way the interpreter does: rebuilt first when a field or NF was assigned.
std::string record() {
    // Must come before the read: after a field or NF assignment the cell of $0 is out of date
    // until this call joins the fields.
    need_field0();
    return text_of(&field_bank0[0]);
}

// Reads a field the way the interpreter does: split first when needed, and fields
// beyond NF read as empty.
std::string field(std::int64_t i) {
    // A negative nf marks a record that is not split yet, so the bound below means nothing until
    // the split has run.
    if (nf < 0)
        split_field0();
    // The bound has to be tested before the cell is read, because a cell past NF may still hold
    // text from an earlier, longer record.
    if (i > nf)
        return "";
    need_field_value(i);
    return text_of(field_cell(i));
}

class RecordsField : public ::testing::Test {
  protected:
    // The fields and special variables are globals that outlive each test. The banks are set up
    // once, while separators and formats are put back every time, so a test may change them
    // freely.
    void SetUp() override {
        if (fbankv == nullptr)
            field_init();
        assign_text(&FS, " ");
        assign_text(&CONVFMT, "%.6g");
        assign_text(&OFMT, "%.6g");
        // OFS is replaced directly instead of through field_assign, so its old value has to be
        // released first.
        cell_release(&OFS);
        OFS = string_cell(" ");
    }
};

TEST_F(RecordsField, RecordIsSplitOnlyWhenNeeded) {
    set_record("a b c");
    EXPECT_EQ(nf, -1);
    EXPECT_EQ(field_bank0[0].type, C_MBSTRN);
    EXPECT_EQ(field(2), "b");
    EXPECT_EQ(nf, 3);
    EXPECT_EQ(NF.type, C_DOUBLE);
    EXPECT_EQ(NF.dval, 3.0);
    EXPECT_EQ(field(1), "a"); // copied out of $0 when first read
    EXPECT_EQ(field_bank0[1].type, C_MBSTRN);
    set_record("");
    EXPECT_EQ(field_bank0[0].type, C_STRING);
    EXPECT_EQ(field(1), "");
    EXPECT_EQ(nf, 0);
}

TEST_F(RecordsField, AssignmentBeyondNfFillsWithEmptyFields) {
    set_record("a b c");
    assign_text(field_cell(5), "e");
    // $4 was created empty, so two separators stand between "c" and "e".
    EXPECT_EQ(record(), "a b c  e");
    EXPECT_EQ(nf, 5);
    EXPECT_EQ(NF.dval, 5.0);
    EXPECT_EQ(field(4), "");
}

TEST_F(RecordsField, NfShrinksAndGrowsTheRecord) {
    set_record("a b c");
    // The record is still unsplit here. It has to be split before the new count applies, or $3
    // would not hold the "c" checked below.
    assign_number(&NF, 2);
    EXPECT_EQ(record(), "a b");
    EXPECT_EQ(field(3), "");
    EXPECT_EQ(text_of(field_cell(3)), "c"); // the cell keeps its old value, unseen
    assign_number(&NF, 4);
    // $3 and $4 come back empty: "a b" plus two separators. The old "c" must not reappear.
    EXPECT_EQ(record(), "a b  ");
    EXPECT_EQ(field(3), "");
    Cell v = string_cell("2.5");
    field_assign(&NF, &v);
    cell_release(&v);
    EXPECT_EQ(text_of(&NF), "2.5"); // NF keeps the value assigned
    // The count drops the fraction, 2.5 giving 2.
    EXPECT_EQ(nf, 2);
}

TEST_F(RecordsField, RebuildUsesOfsAndConvfmtWithoutChangingTheFields) {
    set_record("x y z");
    assign_text(&CONVFMT, "%.2f");
    cell_release(&OFS);
    OFS = string_cell("--");
    assign_number(field_cell(3), 4.5);
    EXPECT_EQ(record(), "x--y--4.50");
    EXPECT_EQ(field_cell(3)->type, C_DOUBLE);
    EXPECT_EQ(field_cell(3)->dval, 4.5);
    // An integral value bypasses CONVFMT, giving "7" and not "7.00".
    assign_number(field_cell(3), 7);
    EXPECT_EQ(record(), "x--y--7");
    set_record("only");
    assign_number(field_cell(1), 0.25);
    need_field0();
    EXPECT_EQ(field_bank0[0].type, C_DOUBLE); // a one-field record is a copy of $1
}

TEST_F(RecordsField, NewFsAppliesToTheNextRecord) {
    set_record("a:b c:d");
    // Assigning FS forces the pending split first, which is why nf is already 2 on the next line.
    assign_text(&FS, ":");
    EXPECT_EQ(nf, 2); // the record already read was split with the old FS
    EXPECT_EQ(field(1), "a:b");
    set_record("a:b c:d");
    EXPECT_EQ(field(2), "b c");
    EXPECT_EQ(nf, 3);
    // A tab separates singly, so two in a row enclose an empty field; a single space, tested last,
    // skips runs and both ends.
    assign_text(&FS, "\t");
    set_record("a\t\tb");
    EXPECT_EQ(field(3), "b");
    EXPECT_EQ(field(2), "");
    // With an empty FS each character becomes a field.
    assign_text(&FS, "");
    set_record("abc");
    EXPECT_EQ(field(3), "c");
    assign_text(&FS, "[0-9]+");
    set_record("a12b3c");
    EXPECT_EQ(field(3), "c");
    assign_text(&FS, " ");
    set_record("  a  b  ");
    EXPECT_EQ(field(2), "b");
    EXPECT_EQ(nf, 2);
}

TEST_F(RecordsField, AssignedZeroMakesFieldsStale) {
    set_record("a b");
    EXPECT_EQ(field(2), "b");
    assign_text(&field_bank0[0], "p q r");
    EXPECT_EQ(nf, -1);
    EXPECT_EQ(field(3), "r");
}

TEST_F(RecordsField, FieldsBeyondTheFirstBank) {
    set_record("a");
    EXPECT_EQ(field(100000), "");
    // Set-up drops no banks, so this expects that no earlier test in the process has added one.
    EXPECT_EQ(max_field, FBANK_SIZE - 1); // reading adds no bank
    assign_text(field_cell(100000), "far");
    // With 1024 cells to a bank, 100000 lies in bank 97, whose last index is 98 * 1024 - 1 =
    // 100351.
    EXPECT_EQ(max_field, 100351);
    EXPECT_EQ(nf, 100000);
    EXPECT_EQ(field(99999), "");
    EXPECT_EQ(field(100000), "far");
    EXPECT_EQ(field_index(field_cell(100000)), 100000);
    EXPECT_EQ(field_index(field_cell(5000)), 5000);
    EXPECT_TRUE(is_field_cell(field_cell(70000)));
    Cell outside;
    EXPECT_FALSE(is_field_cell(&outside));
    // "a", then 99999 separators, then "far".
    EXPECT_EQ(record().size(), 1 + 99999 + 3);
}

// Only the bank of a field referenced by its cell is added; the fields of the missing
// banks read as the empty string, and growing NF over them adds none.
TEST_F(RecordsField, FarFieldsAddOnlyTheirBank) {
    const std::int64_t far = 1500000000;
    const std::int64_t bank = far >> FBANK_SHIFT;
    Cell *cell = field_cell(far);
    ASSERT_NE(fbankv[bank], nullptr);
    EXPECT_EQ(fbankv[bank - 1], nullptr);
    EXPECT_EQ(max_field, ((bank + 1) << FBANK_SHIFT) - 1);
    EXPECT_EQ(field_index(cell), far);
    EXPECT_TRUE(is_field_cell(cell));
    EXPECT_EQ(cell->type, C_STRING);
    EXPECT_EQ(cell_string(cell)->len, 0u);
    // The far field sits at offset 768 of its bank, so 1000 lower falls in the missing bank before
    // it.
    const Cell *gap = field_read_cell(far - 1000);
    EXPECT_EQ(gap->type, C_STRING);
    EXPECT_EQ(cell_string(gap)->len, 0u);
    EXPECT_EQ(fbankv[bank - 1], nullptr);

    set_record("a b");
    assign_number(&NF, 1200000);
    // Bank 1100 starts at field 1126400, below the new NF, yet stays absent.
    EXPECT_EQ(fbankv[1100], nullptr);
    EXPECT_EQ(record().size(), 1 + 1199999u + 1);
    EXPECT_EQ(text_of(field_read_cell(1100 << FBANK_SHIFT)), "");
    assign_text(field_cell(1100 << FBANK_SHIFT), "m");
    std::string joined = record();
    EXPECT_EQ(joined.size(), 1 + 1199999u + 2);
    // Field n follows n - 1 separators, so the zero-based position is 2 + 1126400 - 1 = 1126401.
    EXPECT_EQ(joined.find('m'), 2 + (1100u << FBANK_SHIFT) - 1); // "a", "b", then separators
}

// $1024 .. $1028 share their numbers with the places of NF .. OFMT in bank 0.
TEST_F(RecordsField, FieldsNumberedLikeTheSpecialsArePlainFields) {
    set_record("a");
    assign_text(field_cell(1024), "x");
    EXPECT_EQ(nf, 1024);
    EXPECT_EQ(NF.dval, 1024.0);
    // Were the number taken as a place in bank 0, this write would land among the special
    // variables; FS is checked to be intact.
    assign_text(field_cell(1026), ":");
    EXPECT_EQ(nf, 1026);
    EXPECT_EQ(text_of(&FS), " ");
    EXPECT_EQ(field(1026), ":");
    EXPECT_EQ(field_index(field_cell(1026)), 1026);
}

TEST_F(RecordsField, AssignMaybeFieldRoutesFieldCells) {
    set_record("a b");
    Cell v = string_cell("z");
    assign_maybe_field(field_cell(2), &v);
    EXPECT_EQ(record(), "a z");
    Cell plain = string_cell("old");
    assign_maybe_field(&plain, &v);
    EXPECT_EQ(text_of(&plain), "z");
    cell_release(&plain);
    cell_release(&v);
}

TEST_F(RecordsField, FormatsCheckedOnAssignment) {
    assign_number(&CONVFMT, 7);
    EXPECT_EQ(CONVFMT.type, C_DOUBLE);
    // A number assigned to CONVFMT is kept as its value, while conversions go on using the
    // previous format string.
    EXPECT_EQ(std::string(cell_string(&CONVFMT)->str()), "%.6g"); // the format in use
    Cell x = {C_DOUBLE, 0, nullptr, 0.5};
    EXPECT_EQ(text_of(&x), "0.5");
    assign_text(&CONVFMT, "x");
    EXPECT_EQ(text_of(&x), "x");
    // Integer, character and string conversions receive the argument they read.
    Cell y = {C_DOUBLE, 0, nullptr, 255.75};
    assign_text(&CONVFMT, "%d");
    EXPECT_EQ(text_of(&y), "255");
    assign_text(&CONVFMT, "[%04X]");
    EXPECT_EQ(text_of(&y), "[00FF]");
    assign_text(&CONVFMT, "%c");
    y.dval = 65.5;
    EXPECT_EQ(text_of(&y), "A");
    assign_text(&CONVFMT, "%s!");
    EXPECT_EQ(text_of(&y), "65.5!");
    // A rejected format ends the program, so reaching the end of the loop is the check.
    for (const char *ok : {"%d", "%5.2f", "%-#'+ 0e", "%lx", "%hu", "%c", "%s", "%G", "abc"})
        assign_text(&OFMT, ok);
}

TEST_F(RecordsField, ConversionsGetTheArgumentTheyRead) {
    // Out-of-range values show the rules: 1e30 is clamped to the largest 64-bit integer, -1 wraps
    // for %u, %hu does not narrow 65537, and %c takes 321 modulo 256, which is 65.
    struct {
        const char *format;
        double d;
        const char *want;
    } cases[] = {
        {"%d", 3.9, "3"},
        {"%i", -3.9, "-3"},
        {"%ld", 1e30, "9223372036854775807"},
        {"%x", 255.5, "ff"},
        {"%X", 255, "FF"},
        {"%o", 8, "10"},
        {"%u", -1, "18446744073709551615"},
        {"%hu", 65537, "65537"},
        {"%c", 65 + 256, "A"},
        {"%s", 3.14159265, "3.14159"},
        {"%5.1f", 2.25, "  2.2"},
        {"<%e>", 1, "<1.000000e+00>"},
        {"none", 1.5, "none"},
    };
    for (const auto &c : cases) {
        char buf[64];
        // The result is compared by the returned length, not by a terminating NUL.
        std::size_t n = format_number(c.d, c.format, buf, sizeof buf);
        EXPECT_EQ(std::string(buf, n), c.want) << c.format;
    }
}

using RecordsFieldDeathTest = RecordsField;

// GoogleTest runs suites whose names end in DeathTest first. Each message is a regular expression,
// hence the escaped star.
TEST_F(RecordsFieldDeathTest, BadValuesStopTheProgram) {
    struct {
        const char *target;
        const char *value;
        const char *message;
    } cases[] = {
        {"CONVFMT", "%d%d", "illegal format assigned to CONVFMT: %d%d"},
        {"CONVFMT", "%*d", "illegal format assigned to CONVFMT: %\\*d"},
        {"OFMT", "%5.2k", "illegal format assigned to OFMT: %5.2k"},
        {"OFMT", "%%", "illegal format assigned to OFMT: %%"},
        {"OFMT", "%.*f", "illegal format assigned to OFMT"},
        {"CONVFMT", "%300d", "CONVFMT assigned unusable value"},
    };
    for (const auto &c : cases) {
        Cell *target = std::string(c.target) == "OFMT" ? &OFMT : &CONVFMT;
        // The assignment runs in a child process, so the formats of this process stay unchanged.
        EXPECT_EXIT(assign_text(target, c.value), ::testing::ExitedWithCode(2), c.message);
    }
    EXPECT_EXIT(assign_number(&NF, -1), ::testing::ExitedWithCode(2),
                "negative value assigned to NF");
    EXPECT_EXIT(assign_number(&NF, 3e9), ::testing::ExitedWithCode(2),
                "program limit exceeded: field index size=2147483647");
}

TEST_F(RecordsField, ManyFieldsSplitAcrossBanks) {
    std::string rec;
    for (int i = 1; i <= 1000000; ++i) {
        rec += std::to_string(i);
        rec += ' ';
    }
    set_record(rec);
    // Asking for the last field forces the whole split; the trailing space adds no further field.
    // The later reads cover both sides of the first bank boundary, 1023 and 1024.
    EXPECT_EQ(field(1000000), "1000000");
    EXPECT_EQ(nf, 1000000);
    EXPECT_EQ(field(1024), "1024");
    EXPECT_EQ(field(1023), "1023");
    EXPECT_EQ(field(777777), "777777");
    set_record("a b");
    // The cells of the long record still exist, but the new count of 2 hides them.
    EXPECT_EQ(field(1000000), "");
}

} // namespace
