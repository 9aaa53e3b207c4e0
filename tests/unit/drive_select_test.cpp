/*
 * Runs the whole program in this process, on an in-memory disk and a scripted console, and checks
 * how its first argument picks the drive. A and B prompt and wait for a line, other letters go
 * straight to the update, and anything else is reported before the update runs all the same. The
 * tests go through run, which empties the disk first; the last one needs a file in place
 * beforehand and so calls bootmend_main itself.
 */
#include "app/bootmend_main.h"
#include "test_disk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The two prompts differ at their ends, a full stop for A and a space for B, and are compared byte
// for byte.
const char prompt_a[] = " Insert boot disk in drive A\n  press ENTER when ready.\n";
const char prompt_b[] = " Insert boot disk in drive B\n  press ENTER when ready \n";
const char invalid[] = "Invalid device descriptor: use A,B,C etc.\n";

struct run_result {
    int status;
    std::string console;
    int bytes_read;
    memory_disk::files disk;
};

// The arguments are taken by value because argv needs writable strings. The count passed on
// includes the program's name but not the closing null: three arguments give 4.
run_result run(std::vector<std::string> args, const std::string& input = "") {
    memory_disk::reset();
    memory_disk::set_console_input(input);
    std::vector<char*> argv;
    std::string program = "BOOTMEND";
    argv.push_back(program.data());
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    int status = bootmend_main(static_cast<int>(args.size() + 1), argv.data());
    return {status, memory_disk::console_output(), memory_disk::console_bytes_read(),
            memory_disk::current()};
}

TEST(DriveSelect, ReportsAMissingArgumentAndTouchesNothing) {
    // A line feed is on offer, so a count of 0 bytes read shows that the program did not wait for
    // input.
    run_result r = run({}, "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.console, "Usage BOOTMEND A\n");
    EXPECT_EQ(r.bytes_read, 0);
    EXPECT_EQ(memory_disk::operations(), 0);
}

TEST(DriveSelect, PromptsForTheFloppyDrivesAndWaitsForOneLine) {
    struct {
        const char* arg;
        const char* prompt;
        const char* created;
    } const cases[] = {
        {"a", prompt_a, "A:\\CONFIG.SYS"},
        {"A", prompt_a, "A:\\CONFIG.SYS"},
        {"b:", prompt_b, "B:\\CONFIG.SYS"},
        {"B", prompt_b, "B:\\CONFIG.SYS"},
    };
    for (const auto& c : cases) {
        // "typed text" and its line feed make 11 bytes; the second line must stay unread.
        run_result r = run({c.arg}, "typed text\nnext line\n");
        EXPECT_EQ(r.status, 0) << c.arg;
        EXPECT_EQ(r.console, c.prompt) << c.arg;
        EXPECT_EQ(r.bytes_read, 11) << c.arg; // up to and including the first line feed
        EXPECT_EQ(file_or_none(r.disk, c.created), "FILES=15\r\n") << c.arg;
    }
}

TEST(DriveSelect, EndsTheWaitWhenTheInputEnds) {
    run_result r = run({"a"}, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.console, prompt_a);
    // All 12 bytes are taken, and the end of input then serves as ENTER: the update still runs.
    r = run({"b"}, "no line feed");
    EXPECT_EQ(r.bytes_read, 12);
    EXPECT_EQ(file_or_none(r.disk, "B:\\CONFIG.SYS"), "FILES=15\r\n");
}

TEST(DriveSelect, UsesOnlyTheFirstCharacterOfTheFirstArgument) {
    for (const char* arg : {"d", "D:", "DRIVE"}) {
        // The further arguments name floppy drives, so a prompt or a second file on the disk would
        // show that they had been looked at.
        run_result r = run({arg, "a", "b"}, "\n");
        EXPECT_EQ(r.status, 0) << arg;
        EXPECT_EQ(r.console, "") << arg;
        EXPECT_EQ(r.bytes_read, 0) << arg;
        EXPECT_EQ(file_or_none(r.disk, "D:\\CONFIG.SYS"), "FILES=15\r\n") << arg;
        EXPECT_EQ(r.disk.size(), 1u) << arg;
    }
}

// "@" and "[" stand right before A and after Z, "`" and "{" right before a and after z; "\xe1" is
// negative where char is signed.
TEST(DriveSelect, ReportsANonLetterOnceAndStillRunsTheUpdate) {
    // No disk serves such a drive, so the update ends in its own message.
    for (std::string arg : {"1", "\xe1", ":", "@", "[", "`", "{"}) {
        run_result r = run({arg}, "\n");
        EXPECT_EQ(r.console, std::string(invalid) + "Unable to create config.sys\n") << arg;
        EXPECT_EQ(r.status, 1) << arg;
        EXPECT_EQ(r.bytes_read, 0) << arg;
        EXPECT_GT(memory_disk::operations(), 0) << arg;
    }
    // An empty argument is not a missing one: its first character is the closing zero, which is no
    // letter, so no usage line appears.
    run_result r = run({""}, "\n");
    EXPECT_EQ(r.console, std::string(invalid) + "Unable to create config.sys\n");
    EXPECT_EQ(r.bytes_read, 0);
}

TEST(DriveSelect, PassesTheDriveAsTyped) {
    memory_disk::reset();
    memory_disk::put_file("c:\\config.sys", "files=1\r\n");
    std::string program = "BOOTMEND";
    std::string arg = "c";
    char* argv[] = {program.data(), arg.data(), nullptr};
    EXPECT_EQ(bootmend_main(2, argv), 0);
    EXPECT_EQ(memory_disk::bytes_of("C:\\CONFIG.SYS"), "FILES=15\r\n");
    // In order: the old file read, the temp file created, the old one deleted, and the two names
    // of the rename. The disk finds files whatever their case, as the check above shows, so only
    // this list proves that the letter stayed lower-case.
    const std::vector<std::string> expected = {"c:\\config.sys", "c:\\config.tmp", "c:\\config.sys",
                                               "c:\\config.tmp", "c:\\config.sys"};
    EXPECT_EQ(memory_disk::names_given(), expected);
}

} // namespace
