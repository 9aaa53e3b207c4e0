// The pieces every host's drives share: how a DOS name is taken apart, the
// DOS date and time of a local time, and the lines said about a drive that
// cannot be used, its letter filled in.
#include "platform/host/drive.h"
#include "platform/host/drive_lines.h"
#include "platform/image/image_kind.h"
#include "platform/memory/memory_disk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <iterator>
#include <set>
#include <string>

namespace {

// A name counts as having a drive only when a letter, a colon and a backslash open it. The letter
// comes back in upper case, while the rest keeps the case it was given. The signs @, [, ` and {
// are the ASCII neighbours of the two letter ranges and catch a bound that is off by one; \xe1 is
// a lower-case a with the top bit set.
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

// The tm fields count years from 1900 and months from 0, so May 2024 is stored as 124 and 4.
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

// The date packs years since 1980, month and day; the time packs hour, minute and half the
// seconds. So 56 seconds become 28 and 3 become 1. Times outside 1980 to 2107 are held at the
// nearest end, and a leap second gives 29, since 30 would stand for a sixtieth second.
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
    // Starts at 1, not at the expected 0, so that a call that left the time untouched would show.
    std::uint16_t time = 1;
    dos_date_time(nullptr, &date, &time);
    EXPECT_EQ(date, (1 << 5) | 1) << "no clock";
    EXPECT_EQ(time, 0) << "no clock";
}

// Every operation of a drive that cannot be used fails, and asked why, it
// says its line with the letter filled in.
void expect_unusable(drive* unusable, char letter, const std::string& said) {
    memory_disk::clear_console();
    EXPECT_FALSE(drive_usable(unusable));
    dos_name name = {"X:\\CONFIG.SYS", letter, "CONFIG.SYS"};
    EXPECT_EQ(unusable->ops->open_read(unusable, name), -1);
    EXPECT_EQ(unusable->ops->create_new(unusable, name), -1);
    EXPECT_EQ(unusable->ops->remove(unusable, name), -1);
    unusable->ops->explain(unusable, name);
    EXPECT_EQ(memory_disk::console_output(), said) << letter;
}

// A line of the table's form, said with the letter filled in.
void expect_said(const char* line, char letter, const std::string& said) {
    memory_disk::clear_console();
    say_line_text(line, letter);
    EXPECT_EQ(memory_disk::console_output(), said) << letter;
}

TEST(DriveLines, FillInTheLetterEverywhereAndSayNothingWhereThereIsNothing) {
    // A line of the test's own, '@' first, last, twice in a row and alone.
    const char line[] = "@: the drive @ and @@ of @";
    expect_said(line, 'D', "D: the drive D and DD of D");
    expect_said(line, 'Q', "Q: the drive Q and QQ of Q");
    expect_said("no letter here\n", 'A', "no letter here\n");
    expect_said(nullptr, 'Z', "");
    expect_unusable(unusable_drive('D', drive_silent), 'D', "");
    expect_unusable(unusable_drive('D', drive_fine), 'D', "");
    // Every other code has a line of its own, one line that names the drive
    // (but those that name two files or a standard descriptor), and its
    // drive says it.
    const drive_trouble naming_no_drive[] = {drive_folder_twins, run_input_closed,
                                             run_error_closed};
#define BOOTMEND_DRIVE_CODE(code, line) code,
    const drive_trouble every_code[] = {BOOTMEND_DRIVE_LINES(BOOTMEND_DRIVE_CODE)};
#undef BOOTMEND_DRIVE_CODE
    std::set<std::string> seen;
    for (drive_trouble trouble : every_code) {
        const char* said = trouble_line(trouble);
        ASSERT_NE(said, nullptr) << trouble;
        std::string filled = said;
        bool names_no_drive = std::find(std::begin(naming_no_drive), std::end(naming_no_drive),
                                        trouble) != std::end(naming_no_drive);
        EXPECT_EQ(filled.find('@') != std::string::npos, !names_no_drive) << said;
        EXPECT_EQ(filled.find('\n'), filled.size() - 1) << said;
        EXPECT_TRUE(seen.insert(filled).second) << said;
        std::replace(filled.begin(), filled.end(), '@', 'K');
        for (std::size_t at = filled.find("%s"); at != std::string::npos; at = filled.find("%s"))
            filled.erase(at, 2);
        expect_unusable(unusable_drive('K', trouble), 'K', filled);
    }
    memory_disk::clear_console();
    say_line(drive_held_by_another_run, 'B');
    EXPECT_EQ(memory_disk::console_output(), "Waiting for another run on drive B to end.\n");
}

TEST(DriveLines, PutNamesInTheirPlacesAsTheyAre) {
    const std::string longest(255, 'n'); // a folder's name may be no longer
    const std::string tail = " are there: keep one of them and run BOOTMEND again.\n";
    struct {
        const char* title;
        std::string first;
        std::string second;
        std::string said;
    } const cases[] = {
        {"plain names", "CONFIG.SYS", "config.sys", "Both CONFIG.SYS and config.sys" + tail},
        {"names holding the marks of a letter and a name", "a@b", "%s%s",
         "Both a@b and %s%s" + tail},
        {"the longest names", longest, longest, "Both " + longest + " and " + longest + tail},
    };
    for (const auto& c : cases) {
        memory_disk::clear_console();
        say_line(drive_folder_twins, 'D', c.first.c_str(), c.second.c_str());
        EXPECT_EQ(memory_disk::console_output(), c.said) << c.title;
    }
}

// Each way an image opens no drive has a line of its own.
TEST(DriveLines, EveryImageThatOpensNoDriveSaysWhy) {
    const fat_open_result results[] = {
        fat_unreadable,
        fat_no_volume,
        fat_bad_volume,
        fat_cut_short,
        fat_bad_table,
        fat_qcow2_disk,
        fat_vdi_disk,
        fat_vmdk_disk,
        fat_vhdx_disk,
        fat_dynamic_vhd_disk,
        fat_differencing_vhd_disk,
        fat_ambiguous_table,
        fat_table_over_volume,
        fat_into_vhd_footer,
        fat_gpt_disk,
        fat_logical_only,
        fat_ntfs_volume,
        fat_exfat_volume,
        fat_ext2_volume,
        fat_ext3_volume,
        fat_ext4_volume,
        fat_iso9660_volume,
        fat_luks_volume,
        fat_misplaced_fats,
    };
    std::set<std::string> lines;
    for (fat_open_result result : results) {
        const char* line = trouble_line(image_open_trouble(result));
        ASSERT_NE(line, nullptr) << result;
        // Where the volume lies is said: "The image of drive D", "The device of drive D".
        EXPECT_NE(std::string(line).find("%s of drive @"), std::string::npos) << line;
        EXPECT_TRUE(lines.insert(line).second) << line;
    }
    EXPECT_EQ(image_open_trouble(fat_opened), drive_fine);
    memory_disk::clear_console();
    say_line(image_open_trouble(fat_gpt_disk), 'C', "device");
    EXPECT_EQ(memory_disk::console_output(),
              "The device of drive C is a GPT disk, which DOS cannot start from: reach its FAT "
              "partition by its offset (see the manual page).\n");
}

// Each line but the waiting one refuses: it says what is wrong, and after
// a colon what to do, as one sentence.
TEST(DriveLines, EveryRefusalSaysWhatIsWrongAndWhatToDo) {
    struct row {
        drive_trouble code;
        const char* line;
    };
    const row rows[] = {
#define BOOTMEND_TEST_ROW(code, line) {code, line},
        BOOTMEND_DRIVE_LINES(BOOTMEND_TEST_ROW)
#undef BOOTMEND_TEST_ROW
    };
    for (const row& each : rows) {
        std::string line = each.line;
        EXPECT_STREQ(trouble_line(each.code), each.line);
        ASSERT_GE(line.size(), 2u);
        EXPECT_EQ(line.substr(line.size() - 2), ".\n") << line;
        EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
        if (each.code == drive_held_by_another_run)
            continue;
        std::size_t colon = line.find(": ");
        ASSERT_NE(colon, std::string::npos) << line;
        // Something is wrong before it, and something to do after it.
        EXPECT_GT(colon, 10u) << line;
        EXPECT_GT(line.size() - colon, 20u) << line;
    }
}

// A drive's note of why an operation failed is said once, after a line
// about the file it is about, or after any line for a reason about the
// drive; a note without a reason the drive knows says nothing, and leaves
// no older reason to be said.
TEST(DriveLines, ANotedFailureIsSaidOnceAfterALineAboutItsFile) {
    const dos_name config = {"D:\\config.sys", 'D', "config.sys"};
    const dos_name temp = {"D:\\config.tmp", 'D', "config.tmp"};
    const std::string folder_line =
        "CONFIG.TMP on drive D is a folder, and only a plain file is changed: move it away or put "
        "a plain file in its place, and run BOOTMEND again.\n";
    const std::string full_line =
        "Drive D has no room left: make room on it and run BOOTMEND again.\n";
    failure_note note = {};
    struct step {
        const char* title;
        drive_trouble noted; // drive_fine: none noted before the saying
        const char* about;
        const dos_name& said_after;
        std::string said;
    } const steps[] = {
        {"about config.tmp, after config.tmp's line, whatever the case", drive_not_plain,
         "CONFIG.TMP", temp, folder_line},
        {"said once", drive_fine, nullptr, temp, ""},
        {"about config.tmp, after config.sys's line", drive_not_plain, "CONFIG.TMP", config, ""},
        {"forgotten all the same", drive_fine, nullptr, temp, ""},
        {"about the drive, after any line", drive_full, nullptr, config, full_line},
        {"a reason the drive does not know", drive_silent, nullptr, temp, ""},
    };
    for (const step& each : steps) {
        if (each.noted == drive_silent) {
            note_failure(&note, drive_full);
            note_failure(&note, drive_silent);
        } else if (each.noted != drive_fine) {
            note_failure(&note, each.noted, each.about, each.about, "folder");
        }
        memory_disk::clear_console();
        say_noted(&note, 'D', each.said_after);
        EXPECT_EQ(memory_disk::console_output(), each.said) << each.title;
    }
}

int let_go_calls = 0;
void* let_go_of = nullptr;

void count_let_go(void* held) {
    ++let_go_calls;
    let_go_of = held;
}

// What a drive that could not be opened still holds goes at its end, once.
TEST(DriveLines, AnUnusableDriveLetsGoOfWhatItHoldsAtItsEnd) {
    int lock = 0;
    let_go_calls = 0;
    drive* holding = unusable_drive('E', drive_image_in_use, nullptr, count_let_go, &lock);
    dos_name name = {"E:\\CONFIG.SYS", 'E', "CONFIG.SYS"};
    EXPECT_EQ(holding->ops->create(holding, name), -1);
    EXPECT_EQ(let_go_calls, 0);
    memory_disk::clear_console();
    holding->ops->explain(holding, name);
    EXPECT_EQ(memory_disk::console_output(),
              "The image of drive E is in use by another program: close it (an emulator, a "
              "mount) and run BOOTMEND again.\n");
    holding->ops->end(holding);
    EXPECT_EQ(let_go_calls, 1);
    EXPECT_EQ(let_go_of, &lock);
    holding->ops->end(holding);
    EXPECT_EQ(let_go_calls, 1);
    drive* holding_nothing = unusable_drive('E', drive_silent);
    holding_nothing->ops->end(holding_nothing);
    EXPECT_EQ(let_go_calls, 1);
}

} // namespace
