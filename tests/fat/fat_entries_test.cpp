// Root entries as tools other than DOS leave them.  An entry whose name
// is stored in lower case is config.sys all the same, and no second one is
// made beside it; the stale entries past the one that ends the folder stay
// out of sight when a run takes the end for a new file; long-name parts
// that a DOS rename left before CONFIG.SYS, whose checksum is of the old
// name, stay when CONFIG.SYS goes; a stale CONFIG.TMP whose size runs past
// its chain is not emptied; and the last entry of a root folder takes
// config.tmp where every other one is used.
#include "config_update/config_update.h"
#include "platform/fat/fat_layout.h"
#include "tests/fat/fat_tools.h"
#include "tests/support/image_platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using fat_tools::laid;
using fat_tools::lay;

// Runs the update on the image, which must fix it and say nothing, and
// returns what it left.
fat_tools::view fixed(const std::string& image) {
    image_platform::load(image);
    EXPECT_EQ(update_config('d'), 0);
    EXPECT_EQ(image_platform::console_output(), "");
    return fat_tools::look(image_platform::image(), 0);
}

TEST(FatEntries, AnEntryStoredInLowerCaseIsConfigSysAllTheSame) {
    laid l = lay("Floppy144M", {{"CONFIG.SYS", "device=himem.sys\r\nfiles=5\r\n"}});
    l.rename("CONFIG  SYS", "config  sys");
    fat_tools::view after = fixed(l.image);
    EXPECT_EQ(after.config, "DEVICE=HIMEM.SYS\r\nFILES=15\r\n");
    EXPECT_EQ(after.names, std::vector<std::string>{"CONFIG.SYS"});
    EXPECT_EQ(after.complaints, "");
}

TEST(FatEntries, StaleEntriesPastTheEndStayOutOfSight) {
    // The folder ends at the second entry; the third still holds a name,
    // which only the end mark before it keeps from being a file.
    laid l = lay("Floppy144M", {{"CONFIG.SYS", "files=5\r\n"}, {"END.TXT", ""}, {"GHOST.TXT", ""}});
    std::size_t end = l.entry("END     TXT");
    ASSERT_EQ(l.entry("GHOST   TXT"), end + dir_entry_size);
    l.image.replace(end, dir_entry_size, std::string(dir_entry_size, '\0'));
    ASSERT_EQ(fat_tools::look(l.image, 0).names, std::vector<std::string>{"CONFIG.SYS"});
    fat_tools::view after = fixed(l.image);
    EXPECT_EQ(after.config, "FILES=15\r\n");
    EXPECT_EQ(after.names, std::vector<std::string>{"CONFIG.SYS"});
    EXPECT_EQ(after.complaints, "");
}

TEST(FatEntries, LongNamePartsOfAnotherNameStayWhenConfigSysGoes) {
    // DOS's REN renames the short entry alone: the long name's parts before
    // it keep the checksum of the name it had.
    laid l = lay("Floppy144M", {{"Old long name.txt", "files=5\r\n"}});
    l.rename("OLDLON~1TXT", "CONFIG  SYS");
    ASSERT_EQ(fat_tools::look(l.image, 0).config, "files=5\r\n");
    EXPECT_EQ(fixed(l.image).config, "FILES=15\r\n");
    EXPECT_EQ(fat_tools::changed_outside(l.image, image_platform::image(), 0), "");
}

TEST(FatEntries, AStaleConfigTmpWhoseSizeRunsPastItsChainIsNotEmptied) {
    laid l = lay("Floppy144M", {{"CONFIG.SYS", "files=5\r\n"}, {"CONFIG.TMP", "stale"}});
    // One cluster of 512 bytes for four clusters' worth.
    l.set_size("CONFIG  TMP", 2048);
    fat_tools::expect_refused(l, "Unable ot open Temp file\nThe image of drive D is damaged: "
                                 "repair it with fsck.fat or CHKDSK first.\n");
}

TEST(FatEntries, TheLastEntryOfTheRootFolderTakesConfigTmp) {
    // A volume of sixteen sectors whose root folder is one sector of
    // sixteen entries: fifteen used, CONFIG.SYS last of them.
    std::vector<fat_tools::put_file> files;
    for (char name = 'A'; name < 'A' + 14; ++name)
        files.push_back({std::string(1, name) + ".TXT", ""});
    files.push_back({"CONFIG.SYS", "files=5\r\n"});
    std::string image =
        fat_tools::with_files(fat_tools::make_image(fat_tools::image_kind{"Tiny"}), 0, files);
    image_platform::load(image);
    ASSERT_EQ(image_platform::mount(), fat_opened);
    ASSERT_EQ(image_platform::geometry().root_entries, files.size() + 1);
    fat_tools::view after = fixed(image);
    EXPECT_EQ(after.config, "FILES=15\r\n");
    EXPECT_EQ(after.names.size(), files.size());
    EXPECT_EQ(after.complaints, "");
}

} // namespace
