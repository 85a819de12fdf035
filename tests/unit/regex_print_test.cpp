// The listing's string printer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/print_quoted.h"

namespace {

// The stream must be closed before buffer and size are read, because open_memstream updates them
// only on a flush or close. The caller owns the buffer, hence the free after copying.
std::string printed(const std::string &bytes, int delimiter) {
    char *buffer = nullptr;
    std::size_t size = 0;
    std::FILE *stream = open_memstream(&buffer, &size);
    print_quoted(stream, bytes.data(), bytes.size(), delimiter);
    std::fclose(stream);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

} // namespace

TEST(RegexPrintQuoted, EscapesEveryByteThatIsNotPrintable) {
    EXPECT_EQ(printed("a\tb\\c\"d", '"'), "\"a\\tb\\\\c\\\"d\"");
    EXPECT_EQ(printed("\b\n\v\f\r", '"'), "\"\\b\\n\\v\\f\\r\"");
    EXPECT_EQ(printed(std::string("\0\a\x7f\xc8", 4), '"'), "\"\\000\\007\\177\\310\"");
    // Only the delimiter in use is escaped: with a slash, the double quote passes through
    // unchanged.
    EXPECT_EQ(printed("a/b\"", '/'), "/a\\/b\"/");
    EXPECT_EQ(printed("", '"'), "\"\"");
    EXPECT_EQ(printed(" ~", '"'), "\" ~\"");
}
