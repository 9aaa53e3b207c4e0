/*
 * Runs update_config against the in-memory disk and compares what it leaves there with tables of
 * expected results. Each case resets the disk, puts its starting files there, runs once and then
 * reads back the status, the console text, the files and the number of open ones. One table covers
 * the rewriting of an existing config.sys, one a config.tmp found without a config.sys, and one
 * the messages and the disk after failures. The reset has to come first, because the disk is
 * shared by all cases.
 */
#include "config_update/config_update.h"
#include "test_disk.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The runs pass a lower case 'd', yet their files must turn up under these upper case names.
const char* const config = "D:\\CONFIG.SYS";
const char* const temp = "D:\\CONFIG.TMP";

// Both tables below use this type, but in left_temp_cases before is the content of config.tmp and
// an empty after means that config.tmp is not taken over.
struct rewrite_case {
    const char* name;
    std::string before;
    std::string after;
};

// Each files line is judged by itself, and FILES=15 is added at the end only when no line counted
// as one. A line such as files.sys counts although it has no "=", so nothing is added there. When
// the word files is split between two pieces, neither piece matches: FILES=3 stays and FILES=15
// follows. An open last line gets its line end only when something is added after it or it is
// replaced, so "files=99" stays open.
const rewrite_case rewrite_cases[] = {
    {"empty file", "", "FILES=15\r\n"},
    {"no files line", "buffers=20\r\n", "BUFFERS=20\r\nFILES=15\r\n"},
    {"enough files", "files=20\r\n", "FILES=20\r\n"},
    {"too few, then enough", "files=10\r\nfiles=20\r\n", "FILES=15\r\nFILES=20\r\n"},
    {"enough, then too few", "FILES=30\r\nFILES=5\r\n", "FILES=30\r\nFILES=15\r\n"},
    {"line feeds alone", "a\nb\n", "A\r\nB\r\nFILES=15\r\n"},
    {"after ctrl-z", "files=10\r\n\032garbage\r\n", "FILES=15\r\n"},
    {"lone cr", "rem a\rb\r\nfiles=30\r\n", "REM A\rB\r\nFILES=30\r\n"},
    {"last line open, no files", "buffers=20", "BUFFERS=20\r\nFILES=15\r\n"},
    {"last line open, too few", "files=9", "FILES=15\r\n"},
    {"last line open, enough", "files=99", "FILES=99"},
    {"files without =", "device=c:\\dos\\files.sys\r\n", "DEVICE=C:\\DOS\\FILES.SYS\r\n"},
    {"code page bytes", "rem \xe4\xf6\r\n", "REM \xe4\xf6\r\nFILES=15\r\n"},
    {"zero byte kept", bytes("rem a\0b\r\nfiles=20\r\n"), bytes("REM A\0b\r\nFILES=20\r\n")},
    {"long line", std::string(199, 'x') + "\r\n", std::string(199, 'X') + "\r\nFILES=15\r\n"},
    {"files cut by the piece", std::string(128, 'x') + "files=3\r\n",
     std::string(128, 'X') + "FILES=3\r\nFILES=15\r\n"},
};

// Beside no config.sys, a config.tmp that one more rewrite would change is
// no run's output: config.sys is made as on an empty disk and config.tmp
// stays as it is.  One that a rewrite keeps is a cut-off run's, renamed.
const rewrite_case left_temp_cases[] = {
    {"a run's output", "DEVICE=HIMEM.SYS\r\nFILES=20\r\n", "DEVICE=HIMEM.SYS\r\nFILES=20\r\n"},
    {"a run's output, last line open", "REM\r\nFILES=30", "REM\r\nFILES=30"},
    {"a run's output with a long line", std::string(200, 'X') + "\r\nFILES=15\r\n",
     std::string(200, 'X') + "\r\nFILES=15\r\n"},
    {"a run's output, zero byte", bytes("REM A\0b\rc\r\nFILES=15\r\n"),
     bytes("REM A\0b\rc\r\nFILES=15\r\n")},
    {"empty", "", ""},
    {"lower case", "files=20\r\nbuffers=30\r\n", ""},
    {"a line feed alone", "FILES=20\nBUFFERS=30\r\n", ""},
    {"a partial line, no files", "BUFFERS=30\r\nDEV", ""},
    {"a files line too low", "FILES=20\r\nFILES=5\r\n", ""},
    {"ctrl-z", "FILES=20\r\n\032", ""},
    {"files cut by the piece", std::string(128, 'X') + "FILES=30\r\n", ""},
};

TEST(UpdateConfig, FinishesOnlyARunsOwnConfigTmp) {
    // The rejected contents are those a rewrite would alter. For example, "FILES=20, FILES=5"
    // would have its second line raised to 15, and a FILES=30 split between two pieces would get a
    // further FILES=15.
    for (const rewrite_case& c : left_temp_cases) {
        memory_disk::reset();
        memory_disk::put_file(temp, c.before);
        EXPECT_EQ(update_config('d'), 0) << c.name;
        memory_disk::files after = memory_disk::current();
        if (c.after.empty()) {
            EXPECT_EQ(file_or_none(after, config), "FILES=15\r\n") << c.name;
            // A missing file reads as "(none)" and an empty one as an empty string, so this also
            // proves that the empty config.tmp is still there.
            EXPECT_EQ(file_or_none(after, temp), c.before) << c.name;
        } else {
            EXPECT_EQ(file_or_none(after, config), c.after) << c.name;
            // With config.sys checked just above, a count of one means that config.tmp is gone,
            // moved and not copied.
            EXPECT_EQ(after.size(), 1u) << c.name;
        }
        EXPECT_EQ(memory_disk::console_output(), "") << c.name;
        EXPECT_EQ(memory_disk::open_files(), 0) << c.name;
    }
}

TEST(UpdateConfig, RewritesThroughTheTemporaryFile) {
    for (const rewrite_case& c : rewrite_cases) {
        memory_disk::reset();
        memory_disk::put_file(config, c.before);
        EXPECT_EQ(update_config('d'), 0) << c.name;
        memory_disk::files after = memory_disk::current();
        EXPECT_EQ(file_or_none(after, config), c.after) << c.name;
        // The single entry is config.sys, so no config.tmp is left behind, even by runs that
        // change nothing.
        EXPECT_EQ(after.size(), 1u) << c.name;
        EXPECT_EQ(memory_disk::console_output(), "") << c.name;
        EXPECT_EQ(memory_disk::open_files(), 0) << c.name;
    }
}

// A run from a disk prepared for it: its status, what it prints, and the
// whole disk after it, with no file left open.
struct run_case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything and must set
    // up the disk through memory_disk's own functions.
    void (*prepare)();
    char drive;
    int status;
    // The complete console text in order, so an extra or missing message fails the case.
    const char* console;
    // Holds the read-only and folder marks as well as the bytes, so a config.sys that lost its
    // read-only mark would not match.
    memory_disk::files after;
};

TEST(UpdateConfig, EndsEachRunWithItsStatusMessageAndDisk) {
    const run_case cases[] = {
        {"missing config is created", [] {}, 'd', 0, "", {{config, file_entry("FILES=15\r\n")}}},
        {"stale temp is used and replaced",
         [] {
             // The stale config.tmp is longer than the 10 bytes of new content, so writing over it
             // without cutting it to zero first would leave a tail in the result.
             memory_disk::put_file(config, "files=5\r\n");
             memory_disk::put_file(temp,
                                   "left over from before, much longer than the new content\r\n");
         },
         'd',
         0,
         "",
         {{config, file_entry("FILES=15\r\n")}}},
        {"cut-off run is finished",
         [] { memory_disk::put_file(temp, "FILES=20\r\nBUFFERS=30\r\n"); },
         'd',
         0,
         "",
         {{config, file_entry("FILES=20\r\nBUFFERS=30\r\n")}}},
        {"read-only config is kept, the new content beside it",
         [] { memory_disk::put_file(config, "files=5\r\n", true); },
         'd',
         1,
         "Error in removing old file. \nError in renaming temp file. \n",
         {{config, file_entry("files=5\r\n", true)}, {temp, file_entry("FILES=15\r\n")}}},
        {"temp is a folder",
         [] {
             // The run has to give up before it deletes config.sys, since without a temporary file
             // there is no second copy.
             memory_disk::put_file(config, "files=5\r\n");
             memory_disk::put_folder(temp);
         },
         'd',
         1,
         "Unable ot open Temp file\n",
         {{config, file_entry("files=5\r\n")}, {temp, folder_entry()}}},
        {"config is a folder",
         [] { memory_disk::put_folder(config); },
         'd',
         1,
         "Unable to create config.sys\n",
         {{config, folder_entry()}}},
        {"disk too full for the copy",
         [] {
             // The new content would be these 12 bytes plus the 10 of FILES=15 and its line end.
             // That is 22, more than the capacity of 20, so the copy fails and the partial
             // config.tmp has to be removed.
             memory_disk::put_file(config, "buffers=20\r\n");
             memory_disk::set_capacity(20);
         },
         'd',
         1,
         "Error in writing temp file. \n",
         {{config, file_entry("buffers=20\r\n")}}},
        {"cut-off run whose rename fails",
         [] {
             memory_disk::put_file(temp, "FILES=20\r\n");
             // The first open counts although it finds no config.sys. The second read meets the
             // end of the file. With the rename failed, config.tmp keeps its complete content for
             // another run to finish.
             memory_disk::fail_operation(6); // open, open, read, read, close, rename
         },
         'd',
         1,
         "Error in renaming temp file. \n",
         {{temp, file_entry("FILES=20\r\n")}}},
        {"unreadable config.tmp beside no config.sys",
         [] {
             memory_disk::put_file(temp, "FILES=20\r\n");
             // A config.tmp that cannot be read cannot be judged, so the run ends with an error
             // and does not create a fresh config.sys beside what may be the only copy.
             memory_disk::fail_operation(3); // open, open, read
         },
         'd',
         1,
         "Error in reading old file. \n",
         {{temp, file_entry("FILES=20\r\n")}}},
        {"settings not kept",
         [] {
             memory_disk::put_file(config, "files=5\r\n");
             // Fails after config.tmp was created but before anything is read, so the expected
             // disk shows that the new file is removed again and config.sys is untouched.
             memory_disk::fail_operation(3); // open, create, keep settings
         },
         'd',
         1,
         "Error in writing temp file. \n",
         {{config, file_entry("files=5\r\n")}}},
        {"failed read of the old file",
         [] {
             memory_disk::put_file(config, "files=5\r\n");
             // A failed read must not pass for the end of the file, or the run would replace
             // config.sys with a shortened copy.
             memory_disk::fail_operation(4); // open, create, keep settings, read
         },
         'd',
         1,
         "Error in reading old file. \n",
         {{config, file_entry("files=5\r\n")}}},
        {"disk too full to create",
         [] { memory_disk::set_capacity(4); },
         'd',
         1,
         "Unable to create config.sys\n",
         {}},
        // The names then begin with ":\", which no disk serves.
        {"no drive", [] {}, '\0', 1, "Unable to create config.sys\n", {}},
    };
    for (const run_case& c : cases) {
        memory_disk::reset();
        // Must follow the reset, which would wipe the files put here, and come before the run,
        // whose operations are the ones that fail_operation counts.
        c.prepare();
        EXPECT_EQ(update_config(c.drive), c.status) << c.name;
        EXPECT_EQ(memory_disk::console_output(), c.console) << c.name;
        // Compares the whole disk, so a leftover or unexpected file fails the case as well as
        // wrong content does.
        EXPECT_EQ(memory_disk::current(), c.after) << c.name;
        EXPECT_EQ(memory_disk::open_files(), 0) << c.name;
    }
}

} // namespace
