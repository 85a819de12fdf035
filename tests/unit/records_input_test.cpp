// Record input over real descriptors: every separator kind, records that straddle a
// buffer refill, records longer than the buffer, NUL bytes, and the end-of-input cases.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/globals.h"
#include "core/utf8.h"
#include "io/input.h"
#include "records/field.h"

namespace {

using Records = std::vector<std::string>;

std::string temp_file(const std::string &data) {
    char name[] = "/tmp/kesh-records-input-XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t w = write(fd, data.data() + done, data.size() - done);
        EXPECT_GT(w, 0);
        done += static_cast<std::size_t>(w);
    }
    close(fd);
    return name;
}

Records read_all(const std::string &data) {
    std::string path = temp_file(data);
    InputBuffer *in = input_open(path.c_str(), false);
    EXPECT_NE(in, nullptr);
    Records out;
    std::size_t length = 12345;
    while (char *r = input_read_record(in, &length))
        out.emplace_back(r, length);
    EXPECT_EQ(length, 0u);
    input_close(in);
    unlink(path.c_str());
    return out;
}

// Sets RS through the field rules, as an assignment in a program would.
void set_rs(const std::string &text) {
    if (fbankv == nullptr)
        field_init();
    Cell value = {C_STRING, 0, string_from_bytes(text.data(), text.size()), 0.0};
    field_assign(&RS, &value);
    cell_release(&value);
}

class RecordsInput : public ::testing::Test {
  protected:
    void SetUp() override { set_rs("\n"); }
    void TearDown() override { set_rs("\n"); }
};

TEST_F(RecordsInput, NewlineSeparatedRecords) {
    struct {
        std::string data;
        Records want;
    } cases[] = {
        {"", {}},
        {"a\nb", {"a", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"\n\n", {"", ""}},
        {std::string("a\0b\nc\0", 6), {std::string("a\0b", 3), std::string("c\0", 2)}},
        {"\x80\xff x\n\xfe", {"\x80\xff x", "\xfe"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(read_all(c.data), c.want) << c.data;
}

TEST_F(RecordsInput, SeparatorKindsFollowRs) {
    EXPECT_EQ(rs_shadow.kind, RS_CHAR);
    set_rs("|");
    EXPECT_EQ(rs_shadow.kind, RS_CHAR);
    EXPECT_EQ(rs_shadow.byte, '|');
    EXPECT_EQ(read_all("a|b||c\n|"), (Records{"a", "b", "", "c\n"}));
    set_rs(" ");
    EXPECT_EQ(rs_shadow.kind, RS_CHAR);
    EXPECT_EQ(rs_shadow.byte, ' ');
    set_rs(std::string("\0", 1));
    EXPECT_EQ(rs_shadow.kind, RS_CHAR);
    EXPECT_EQ(read_all(std::string("a\0b", 3)), (Records{"a", "b"}));
    set_rs("ab");
    EXPECT_EQ(rs_shadow.kind, RS_STRING);
    EXPECT_EQ(read_all("1ab2aab3a"), (Records{"1", "2a", "3a"}));
    set_rs("a|b");
    EXPECT_EQ(rs_shadow.kind, RS_REGEX);
    EXPECT_EQ(read_all("1a2b3"), (Records{"1", "2", "3"}));
    set_rs("");
    EXPECT_EQ(rs_shadow.kind, RS_PARAGRAPH);
}

TEST_F(RecordsInput, ParagraphMode) {
    set_rs("");
    EXPECT_EQ(read_all("\n\n\na\nb\n\n\n\nc\n"), (Records{"a\nb", "c"}));
    EXPECT_EQ(read_all("\n\n\n\n"), Records{});
    EXPECT_EQ(read_all("x\n\ny"), (Records{"x", "y"}));
    EXPECT_EQ(read_all("x\n\n"), (Records{"x"}));
}

TEST_F(RecordsInput, CaretMatchesOnlyAtStreamStart) {
    set_rs("^x|;");
    EXPECT_EQ(read_all("xa;xb;c"), (Records{"", "a", "xb", "c"}));
}

// A first record, then a separator that begins one byte before the end of the first
// buffer fill: the search must see it whole after the unread data moves down.
TEST_F(RecordsInput, LiteralSeparatorStraddlingARefill) {
    set_rs("ab");
    std::string data = "r1ab" + std::string(INPUT_BUFFER_SIZE - 5, 'x') + "ab" + "end";
    Records got = read_all(data);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "r1");
    EXPECT_EQ(got[1], std::string(INPUT_BUFFER_SIZE - 5, 'x'));
    EXPECT_EQ(got[2], "end");
}

// A run of newlines across the end of the first fill is one separator: a match that
// reaches the end of the data read so far waits for more data.
TEST_F(RecordsInput, ExpressionSeparatorStraddlingARefill) {
    set_rs("\n+");
    std::string data = "first\n" + std::string(INPUT_BUFFER_SIZE - 8, 'y') + "\n\n\n\n" + "last";
    Records got = read_all(data);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "first");
    EXPECT_EQ(got[1], std::string(INPUT_BUFFER_SIZE - 8, 'y'));
    EXPECT_EQ(got[2], "last");
}

// In character mode an expression RS sees an invalid byte as a character of its own
// and never the inside of a valid one, across refills: RS is "\xff|é", and the data
// hold FF bytes, é, and the tails of é and other characters (A9 alone, C3 before FF)
// at every offset, some across the ends of reads.
TEST_F(RecordsInput, ExpressionSeparatorInCharactersAcrossRefills) {
    character_mode = 1;
    set_rs("\xff|\xc3\xa9");
    const char *const pieces[] = {"ab",           "\xc3\xa9",     "\xff",     "\xa9", "\xc3",
                                  "\xc3\xa9\xa9", "\xe4\xb8\xad", "\xe4\xb8", "x"};
    std::string data;
    std::uint32_t seed = 7;
    while (data.size() < 3 * INPUT_BUFFER_SIZE) {
        seed = seed * 1103515245 + 12345;
        data += pieces[(seed >> 16) % (sizeof pieces / sizeof pieces[0])];
    }
    data += "end";
    // The records by a walk over the characters.
    Records want(1);
    const char *end = data.data() + data.size();
    for (const char *p = data.data(); p < end;) {
        std::size_t n = utf8_char_length(p, end);
        bool separator = (n == 1 && static_cast<unsigned char>(*p) == 0xFF) ||
                         (n == 2 && p[0] == '\xc3' && p[1] == '\xa9');
        if (separator)
            want.emplace_back();
        else
            want.back().append(p, n);
        p += n;
    }
    Records got = read_all(data);
    character_mode = 0;
    set_rs("\n");
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], want[i]) << i;
}

TEST_F(RecordsInput, RecordsLongerThanTheBuffer) {
    std::string big(3 * INPUT_BUFFER_SIZE + 17, 'z');
    big[1000] = '\0';
    Records got = read_all("s\n" + big + "\nt\n" + big);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], "s");
    EXPECT_EQ(got[1], big);
    EXPECT_EQ(got[2], "t");
    EXPECT_EQ(got[3], big);
    set_rs("zz|q");
    got = read_all(std::string(INPUT_BUFFER_SIZE + 3, 'a') + "q" + "b");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].size(), INPUT_BUFFER_SIZE + 3);
    EXPECT_EQ(got[1], "b");
}

TEST_F(RecordsInput, ManySmallRecordsAcrossRefills) {
    std::string data;
    for (int i = 0; i < 200000; ++i)
        data += "line " + std::to_string(i) + "\n";
    Records got = read_all(data);
    ASSERT_EQ(got.size(), 200000u);
    for (int i = 0; i < 200000; i += 997)
        EXPECT_EQ(got[i], "line " + std::to_string(i));
    EXPECT_EQ(got.back(), "line 199999");
}

// Once regex searches ask as well, a record that is not all ASCII says whether it is
// valid UTF-8: characters of two to four bytes at every offset, so that some cross
// the ends of reads, and a stretch of records with invalid bytes (a lone
// continuation byte, a truncated sequence, a surrogate) between valid ones, in the
// same read and in later ones.
TEST_F(RecordsInput, RecordsKnowWhetherTheyAreValidUtf8) {
    const char *const valid[] = {"\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80"};
    const char *const invalid[] = {"\x80", "\xe4\xb8", "\xed\xa0\x80", "\xff"};
    std::string data;
    for (int i = 0; i < 30000; ++i) {
        data += "line " + std::to_string(i) + " ";
        for (int k = 0; k < i % 5; ++k)
            data += valid[(i + k) % 3];
        if (i % 97 == 5 || (i > 12000 && i < 12400 && i % 3 == 0))
            data += invalid[i % 4];
        data += "\n";
    }
    std::string path = temp_file(data);
    character_mode = 1;
    string_ascii_wanted = true;
    string_utf8_wanted = true;
    InputBuffer *in = input_open(path.c_str(), false);
    ASSERT_NE(in, nullptr);
    std::size_t length, records = 0, wrong = 0, missed = 0, known = 0;
    while (char *r = input_read_record(in, &length)) {
        bool is_ascii = true, is_valid = true;
        for (std::size_t k = 0; k < length;) {
            std::size_t n = utf8_sequence_length(r + k, r + length);
            is_ascii &= static_cast<unsigned char>(r[k]) < 0x80;
            is_valid &= n != 0;
            k += n ? n : 1;
        }
        bool flagged = (input_record_flags & STR_UTF8) != 0;
        wrong += flagged && !is_valid;
        missed += !is_ascii && is_valid && !flagged;
        known += flagged;
        ++records;
    }
    character_mode = 0;
    string_utf8_wanted = false;
    input_close(in);
    unlink(path.c_str());
    EXPECT_EQ(records, 30000u);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(missed, 0u);
    EXPECT_GT(known, 20000u);
}

// In character mode, once ASCII flags are asked for, each record says
// whether it is all ASCII: records
// before, after and between high bytes, across refills and moved data, a
// record longer than the buffer, and the last record without a separator.
TEST_F(RecordsInput, RecordsKnowWhetherTheyAreAscii) {
    std::string data;
    for (int i = 0; i < 30000; ++i) {
        data += "line " + std::to_string(i);
        if (i % 7 == 3)
            data += i % 2 ? "\xc3\xa9" : "\x80";
        if (i == 20000)
            data += std::string(INPUT_BUFFER_SIZE + 5, 'w') + (i % 3 ? "" : "\xe4\xb8\xad");
        data += "\n";
    }
    data += "end\xd0";
    std::string path = temp_file(data);
    character_mode = 1;
    string_ascii_wanted = true;
    InputBuffer *in = input_open(path.c_str(), false);
    ASSERT_NE(in, nullptr);
    std::size_t length, records = 0, wrong = 0, ascii = 0;
    while (char *r = input_read_record(in, &length)) {
        bool high = false;
        for (std::size_t k = 0; k < length; ++k)
            high |= static_cast<unsigned char>(r[k]) >= 0x80;
        bool known_ascii = (input_record_flags & STR_ASCII) != 0;
        wrong += known_ascii == high;
        ascii += known_ascii;
        ++records;
    }
    character_mode = 0;
    input_close(in);
    unlink(path.c_str());
    EXPECT_EQ(records, 30001u);
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(ascii, 20000u);
}

TEST_F(RecordsInput, ReadFullyCollectsShortReadsFromAPipe) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer([&] {
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(write(fds[1], "abcd", 4), 4);
            usleep(20000);
        }
        close(fds[1]);
    });
    char buf[32];
    EXPECT_EQ(read_fully(fds[0], buf, 10), 10u);
    EXPECT_EQ(std::string(buf, 10), "abcdabcdab");
    EXPECT_EQ(read_fully(fds[0], buf, 10), 2u);
    writer.join();
    close(fds[0]);
}

TEST_F(RecordsInput, ReleaseKeepsStandardInputOpen) {
    InputBuffer *in = input_open("/dev/stdin", false);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->descriptor, 0);
    input_release(in);
    input_release(in);
    std::size_t length = 1;
    EXPECT_EQ(input_read_record(in, &length), nullptr);
    EXPECT_EQ(length, 0u);
    input_close(in);
    EXPECT_NE(fcntl(0, F_GETFD), -1);
    EXPECT_EQ(input_open("/nonexistent/kesh", false), nullptr);
    EXPECT_EQ(input_read_record(&exhausted_input, &length), nullptr);
}

} // namespace
