// The pieces every host's drives share: how a DOS name is taken apart, the
// DOS date and time of a local time, and the lines said about a drive that
// cannot be used, its letter filled in.
#include "platform/host/drive.h"
#include "platform/host/drive_lines.h"
#include "platform/image/image_kind.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <set>
#include <string>

namespace {

TEST(DosName, TakesTheDriveLetterAndTheRestApart) {
    struct {
        const char* name;
        char letter;
        const char* file; // nullptr: no drive letter
    } const cases[] = {
        {"D:\\CONFIG.SYS", 'D', "CONFIG.SYS"},
        {"d:\\config.sys", 'D', "config.sys"},
        {"a:\\", 'A', ""},
        {"Z:\\a\\b", 'Z', "a\\b"},
        {"D:CONFIG.SYS", 0, nullptr},
        {"D/\\CONFIG.SYS", 0, nullptr},
        {"1:\\CONFIG.SYS", 0, nullptr},
        {"@:\\CONFIG.SYS", 0, nullptr},
        {"[:\\CONFIG.SYS", 0, nullptr},
        {"`:\\CONFIG.SYS", 0, nullptr},
        {"{:\\CONFIG.SYS", 0, nullptr},
        {"\xe1:\\CONFIG.SYS", 0, nullptr},
        {"", 0, nullptr},
        {"D", 0, nullptr},
    };
    for (const auto& c : cases) {
        dos_name parsed = parse_dos_name(c.name);
        EXPECT_EQ(parsed.whole, c.name);
        EXPECT_EQ(parsed.letter, c.letter) << c.name;
        if (c.file == nullptr)
            EXPECT_EQ(parsed.file, nullptr) << c.name;
        else
            EXPECT_STREQ(parsed.file, c.file) << c.name;
    }
}

std::tm local_time(int year, int month, int day, int hour, int minute, int second) {
    std::tm local = {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    return local;
}

TEST(DosClock, PacksALocalTimeAsDosKeepsIt) {
    struct {
        const char* title;
        std::tm local;
        std::uint16_t date;
        std::uint16_t time;
    } const cases[] = {
        {"a day in May", local_time(2024, 5, 17, 12, 34, 56), ((2024 - 1980) << 9) | (5 << 5) | 17,
         (12 << 11) | (34 << 5) | 28},
        {"the first moment DOS holds", local_time(1980, 1, 1, 0, 0, 0), (1 << 5) | 1, 0},
        {"before 1980", local_time(1979, 12, 31, 23, 59, 59), (1 << 5) | 1, 0},
        {"the last second of 2107", local_time(2107, 12, 31, 23, 59, 59),
         (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
        {"after 2107", local_time(2108, 1, 1, 0, 0, 0), (127 << 9) | (12 << 5) | 31,
         (23 << 11) | (59 << 5) | 29},
        {"a leap second", local_time(2016, 12, 31, 23, 59, 60),
         ((2016 - 1980) << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
        {"an odd second", local_time(2000, 2, 29, 1, 2, 3), ((2000 - 1980) << 9) | (2 << 5) | 29,
         (1 << 11) | (2 << 5) | 1},
    };
    for (const auto& c : cases) {
        std::uint16_t date = 0;
        std::uint16_t time = 0;
        dos_date_time(&c.local, &date, &time);
        EXPECT_EQ(date, c.date) << c.title;
        EXPECT_EQ(time, c.time) << c.title;
    }
    std::uint16_t date = 0;
    std::uint16_t time = 1;
    dos_date_time(nullptr, &date, &time);
    EXPECT_EQ(date, (1 << 5) | 1) << "no clock";
    EXPECT_EQ(time, 0) << "no clock";
}

std::string printed;

} // namespace

void plat_print(const char* text) {
    printed += text;
}

int plat_read_console_byte() {
    return -1;
}

namespace {

// Every operation of a drive that cannot be used fails, and asked why, it
// says its line with the letter filled in.
void expect_unusable(drive* unusable, char letter, const std::string& said) {
    printed.clear();
    EXPECT_FALSE(drive_usable(unusable));
    dos_name name = {"X:\\CONFIG.SYS", letter, "CONFIG.SYS"};
    EXPECT_EQ(unusable->ops->open_read(unusable, name), -1);
    EXPECT_EQ(unusable->ops->create_new(unusable, name), -1);
    EXPECT_EQ(unusable->ops->remove(unusable, name), -1);
    unusable->ops->explain(unusable, name);
    EXPECT_EQ(printed, said) << letter;
}

TEST(DriveLines, FillInTheLetterEverywhereAndSayNothingWhereThereIsNothing) {
    // A line of the test's own, '@' first, last, twice in a row and alone.
    const char line[] = "@: the drive @ and @@ of @";
    expect_unusable(unusable_drive('D', line), 'D', "D: the drive D and DD of D");
    expect_unusable(unusable_drive('Q', line), 'Q', "Q: the drive Q and QQ of Q");
    expect_unusable(unusable_drive('A', "no letter here\n"), 'A', "no letter here\n");
    expect_unusable(unusable_drive('Z', nullptr), 'Z', "");
    expect_unusable(unusable_drive('D', drive_silent), 'D', "");
    expect_unusable(unusable_drive('D', drive_fine), 'D', "");
    // Every other trouble has a line of its own, one line that names the
    // drive, and its drive says it.
    std::set<std::string> seen;
    for (int each = drive_fine; each <= drive_device_blocks; ++each) {
        auto trouble = static_cast<drive_trouble>(each);
        if (trouble == drive_fine || trouble == drive_silent)
            continue;
        const char* said = trouble_line(trouble);
        ASSERT_NE(said, nullptr) << each;
        std::string filled = said;
        EXPECT_NE(filled.find('@'), std::string::npos) << said;
        EXPECT_EQ(filled.find('\n'), filled.size() - 1) << said;
        EXPECT_TRUE(seen.insert(filled).second) << said;
        std::replace(filled.begin(), filled.end(), '@', 'K');
        expect_unusable(unusable_drive('K', trouble), 'K', filled);
    }
    printed.clear();
    say_waiting('B');
    EXPECT_EQ(printed, "Waiting for another run on drive B to end.\n");
}

} // namespace
