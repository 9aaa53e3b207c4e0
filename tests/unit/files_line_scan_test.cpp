/*
 * Checks how a single line is judged and upcased, first through scan_files_line as a whole and
 * then through the helpers upcase_char, find_from and read_decimal. The scan works in place, so
 * its tests hand it a writable array and then look at both the returned kind and the changed
 * bytes. The helper tests pin the details that explain the odder results of the scan, such as
 * numbers that wrap at 16 bits.
 */
#include "config_update/files_line_scan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct scan_case {
    const char* line;
    line_kind kind;
    const char* upcased;
};

// A value of 15 or more is kept, judged after wrapping: 65551 - 65536 = 15 is kept, while 40000 -
// 65536 = -25536 is replaced. The "=" must come after FILES, so "fcbs=4 files=30" is judged by 30,
// not 4. FILES without any "=" is kept.
const scan_case scan_cases[] = {
    {"FILES=15\n", files_keep, "FILES=15\n"},
    {"FILES=14\n", files_replace, "FILES=14\n"},
    {"FILES=0\n", files_replace, "FILES=0\n"},
    {"files=8\n", files_replace, "FILES=8\n"},
    {"FILES = 20\n", files_keep, "FILES = 20\n"},
    {"FILES=\t 30\n", files_keep, "FILES=\t 30\n"},
    {"FILES=20 remark\n", files_keep, "FILES=20 REMARK\n"},
    {"FILES=abc\n", files_replace, "FILES=ABC\n"},
    {"FILES=-20\n", files_replace, "FILES=-20\n"},
    {"FILES=+20\n", files_keep, "FILES=+20\n"},
    {"FILES=- 20\n", files_replace, "FILES=- 20\n"},
    {"FILES=40000\n", files_replace, "FILES=40000\n"},
    {"FILES=65551\n", files_keep, "FILES=65551\n"},
    {"rem files=10\n", files_replace, "REM FILES=10\n"},
    {"buffers=20\n", other_line, "BUFFERS=20\n"},
    {"FILES=9", files_replace, "FILES=9"},
    {"FILE=9\n", other_line, "FILE=9\n"},
    {"FILES\n", files_keep, "FILES\n"},
    {"device=c:\\dos\\files.sys\n", files_keep, "DEVICE=C:\\DOS\\FILES.SYS\n"},
    {"filesfiles=3\n", files_replace, "FILESFILES=3\n"},
    {"fcbs=4 files=30\n", files_keep, "FCBS=4 FILES=30\n"},
    {"\344files=\30420\n", files_replace, "\344FILES=\30420\n"},
    {"", other_line, ""},
};

TEST(ScanFilesLine, JudgesAndUpcasesEachLine) {
    for (const scan_case& c : scan_cases) {
        char line[132];
        // snprintf returns the length it needed, so a table line too long for the array stops the
        // test instead of being judged cut off.
        ASSERT_LT(std::snprintf(line, sizeof line, "%s", c.line), static_cast<int>(sizeof line));
        EXPECT_EQ(scan_files_line(line), c.kind) << c.line;
        EXPECT_STREQ(line, c.upcased) << c.line;
    }
}

TEST(ScanFilesLine, StopsAtAZeroByte) {
    char line[] = "buffers\0files=3\n";
    EXPECT_EQ(scan_files_line(line), other_line);
    // Comparing all 16 bytes shows that the text behind the zero stays in lower case; a C string
    // comparison would end at the zero.
    EXPECT_EQ(std::string(line, sizeof line - 1), std::string("BUFFERS\0files=3\n", 16));
}

TEST(UpcaseChar, ChangesOnlyAsciiLetters) {
    for (int c = 0; c < 256; ++c) {
        char byte = static_cast<char>(c);
        char expected = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : byte;
        EXPECT_EQ(upcase_char(byte), expected) << c;
    }
}

TEST(FindFrom, ReturnsThePositionAfterTheFirstByteOfAMatch) {
    EXPECT_EQ(find_from("FILES=15", 0, "FILES"), 1);
    // FILES starts at index 4, so the result is 5. The search includes its start index, as the
    // last check shows by finding the "=" at 3 from 3.
    EXPECT_EQ(find_from("REM FILES=15", 0, "FILES"), 5);
    EXPECT_EQ(find_from("FILES=15", 1, "="), 6);
    EXPECT_EQ(find_from("FILES=15", 1, "FILES"), -1);
    EXPECT_EQ(find_from("FILE", 0, "FILES"), -1);
    EXPECT_EQ(find_from("", 0, "="), -1);
    EXPECT_EQ(find_from("A=B=C", 3, "="), 4);
}

// Only the low 16 bits count, read as signed. The long row of nines is a power of ten minus one;
// that power is a multiple of 65536, which leaves -1.
TEST(ReadDecimal, WrapsToSixteenBits) {
    struct {
        const char* text;
        short value;
    } const cases[] = {
        {"15", 15},
        {"  \t 42x", 42},
        {"-20", -20},
        {"+20", 20},
        {"- 20", 0},
        {"", 0},
        {"abc", 0},
        {"40000", -25536},
        {"65551", 15},
        {"32767", 32767},
        {"32768", -32768},
        {"-32768", -32768},
        {"65536", 0},
        {"0000000000000000000000000000015", 15},
        {"99999999999999999999999999999999999999", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_decimal(c.text), c.value) << c.text;
}

} // namespace
