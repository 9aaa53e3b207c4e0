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

#include <cstdint>
#include <string>
#include <vector>

namespace {

// A 1.44M floppy with the files put in its root, in order.
std::string floppy(const std::vector<fat_tools::put_file>& files) {
    return fat_tools::with_files(fat_tools::make_image(fat_tools::kind_named("Floppy144M")), 0,
                                 files);
}

// Where the root entry stored under that 11-byte name lies in a floppy.
std::size_t entry_at(const std::string& image, const char* stored) {
    image_platform::load(image);
    EXPECT_EQ(image_platform::mount(), fat_opened);
    const fat_geometry drive = image_platform::geometry();
    for (std::uint32_t i = 0; i < drive.root_entries; ++i) {
        std::size_t at = drive.root_offset + std::size_t{i} * dir_entry_size;
        if (image.compare(at, dir_name_size, stored) == 0)
            return at;
    }
    ADD_FAILURE() << "no entry " << stored;
    return drive.root_offset;
}

TEST(FatEntries, AnEntryStoredInLowerCaseIsConfigSysAllTheSame) {
    std::string image = floppy({{"CONFIG.SYS", "device=himem.sys\r\nfiles=5\r\n"}});
    image.replace(entry_at(image, "CONFIG  SYS"), dir_name_size, "config  sys");
    image_platform::load(image);
    EXPECT_EQ(update_config('d'), 0);
    EXPECT_EQ(image_platform::console_output(), "");
    fat_tools::view after = fat_tools::look(image_platform::image(), 0);
    EXPECT_EQ(after.config, "DEVICE=HIMEM.SYS\r\nFILES=15\r\n");
    EXPECT_EQ(after.names, std::vector<std::string>{"CONFIG.SYS"});
    EXPECT_EQ(after.complaints, "");
}

TEST(FatEntries, StaleEntriesPastTheEndStayOutOfSight) {
    // The folder ends at the second entry; the third still holds a name,
    // which only the end mark before it keeps from being a file.
    std::string image = floppy({{"CONFIG.SYS", "files=5\r\n"}, {"END.TXT", ""}, {"GHOST.TXT", ""}});
    std::size_t end = entry_at(image, "END     TXT");
    ASSERT_EQ(entry_at(image, "GHOST   TXT"), end + dir_entry_size);
    image.replace(end, dir_entry_size, std::string(dir_entry_size, '\0'));
    ASSERT_EQ(fat_tools::look(image, 0).names, std::vector<std::string>{"CONFIG.SYS"});
    image_platform::load(image);
    EXPECT_EQ(update_config('d'), 0);
    EXPECT_EQ(image_platform::console_output(), "");
    fat_tools::view after = fat_tools::look(image_platform::image(), 0);
    EXPECT_EQ(after.config, "FILES=15\r\n");
    EXPECT_EQ(after.names, std::vector<std::string>{"CONFIG.SYS"});
    EXPECT_EQ(after.complaints, "");
}

TEST(FatEntries, LongNamePartsOfAnotherNameStayWhenConfigSysGoes) {
    // DOS's REN renames the short entry alone: the long name's parts before
    // it keep the checksum of the name it had.
    std::string image = floppy({{"Old long name.txt", "files=5\r\n"}});
    image.replace(entry_at(image, "OLDLON~1TXT"), dir_name_size, "CONFIG  SYS");
    ASSERT_EQ(fat_tools::look(image, 0).config, "files=5\r\n");
    image_platform::load(image);
    EXPECT_EQ(update_config('d'), 0);
    EXPECT_EQ(image_platform::console_output(), "");
    const std::string& after = image_platform::image();
    EXPECT_EQ(fat_tools::look(after, 0).config, "FILES=15\r\n");
    EXPECT_EQ(fat_tools::changed_outside(image, after, 0), "");
}

TEST(FatEntries, AStaleConfigTmpWhoseSizeRunsPastItsChainIsNotEmptied) {
    std::string image = floppy({{"CONFIG.SYS", "files=5\r\n"}, {"CONFIG.TMP", "stale"}});
    // One cluster of 512 bytes for four clusters' worth.
    std::size_t size = entry_at(image, "CONFIG  TMP") + dir_file_size;
    image[size] = 0;
    image[size + 1] = 0x08;
    image_platform::load(image);
    EXPECT_EQ(update_config('d'), 1);
    EXPECT_EQ(image_platform::console_output(),
              "Unable ot open Temp file\nThe image of drive D is damaged: repair it with fsck.fat "
              "or CHKDSK first.\n");
    EXPECT_EQ(image_platform::writes().size(), 0u);
    EXPECT_EQ(image_platform::outside_requests(), 0);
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
    EXPECT_EQ(update_config('d'), 0);
    EXPECT_EQ(image_platform::console_output(), "");
    fat_tools::view after = fat_tools::look(image_platform::image(), 0);
    EXPECT_EQ(after.config, "FILES=15\r\n");
    EXPECT_EQ(after.names.size(), files.size());
    EXPECT_EQ(after.complaints, "");
}

} // namespace
