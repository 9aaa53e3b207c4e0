// The DOS rules on an image: the read-only attribute, a full disk, a full
// root folder, long names, folders of the program's names, and the
// partition a disk's table names.  Labels and long names that are names of
// the program's files: fat_names_test.cpp.
#include "config_update/config_update.h"
#include "tests/fat/fat_tools.h"
#include "tests/support/image_platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using fat_tools::look;
using fat_tools::put_file;
using fat_tools::view;
using fat_tools::with_files;

// The tests below begin from such an image and lay files on it with with_files, which returns the
// changed image, so one blank can serve several cases.
std::string blank(const std::string& id) {
    return fat_tools::make_image(fat_tools::kind_named(id));
}

// Loads the image as drive D and runs the update on it, returning the run's status: 0 where the
// job is done, 1 where it is refused or fails. The disk and the console text stay in
// image_platform, so a test must look at them before its next update.
int update(const std::string& image) {
    image_platform::load(image);
    return update_config('d');
}

// The line after the core's for an entry of the name that is no file.
std::string not_plain(const std::string& name, const std::string& what) {
    return name + " on drive D is a " + what +
           ", and only a plain file is changed: move it away or put a plain file in its place, "
           "and run BOOTMEND again.\n";
}

std::string attributes(const std::string& image, const std::string& name) {
    std::string listed = fat_tools::mtools("mattrib", image, 0, "'::" + name + "'");
    // Cuts the listing off before the path, since the path's own letters would be found too: the S
    // of CONFIG.SYS would pass for the system attribute.
    return listed.substr(0, listed.find("::"));
}

// The free bytes mdir reports.
long free_bytes(const std::string& image) {
    std::string listing = fat_tools::mtools("mdir", image, 0, "::");
    std::size_t end = listing.find(" bytes free");
    // The start of the line that holds the count, so that digits from the lines above (sizes,
    // dates) stay out of it.
    std::size_t start = listing.rfind('\n', end) + 1;
    std::string digits;
    // mdir sets groups of digits apart with spaces, so the digits alone are gathered: "1 024"
    // gives 1024.
    for (std::size_t i = start; i < end; ++i)
        if (listing[i] >= '0' && listing[i] <= '9')
            digits += listing[i];
    return std::stol(digits);
}

// Files F000, F001, ... of one byte each.
std::vector<put_file> numbered_files(int count) {
    std::vector<put_file> files;
    for (int i = 0; i < count; ++i) {
        std::string number = std::to_string(i);
        // Padded to three digits, 7 giving F007, so count may be at most 1000. Upper-case names
        // this short need no long-name entries, so each file takes exactly one entry of the root
        // folder.
        files.push_back({"F" + std::string(3 - number.size(), '0') + number, "x"});
    }
    return files;
}

TEST(FatRules, KeepsAReadOnlyConfigSysAndLeavesTheNewContentBeside) {
    // The new content is already complete in config.tmp when the removal of config.sys fails, and
    // the rename then fails as well, hence two error lines before the advice.
    std::string before = with_files(blank("Floppy144M"), 0, {{"CONFIG.SYS", "files=5\r\n"}},
                                    "mattrib -i $IMG +r ::CONFIG.SYS");
    EXPECT_EQ(update(before), 1);
    EXPECT_EQ(image_platform::console_output(),
              "Error in removing old file. \nError in renaming temp file. \n"
              "CONFIG.SYS in the image of drive D has the read-only attribute: clear it with "
              "mattrib -r (ATTRIB -R on DOS) and run BOOTMEND again; CONFIG.TMP holds the new "
              "content.\n");
    view after = look(image_platform::image(), 0);
    EXPECT_EQ(after.config, "files=5\r\n");
    EXPECT_EQ(after.temp, "FILES=15\r\n");
    EXPECT_EQ(after.complaints, "");
    // The run must not clear the attribute to get its way.
    EXPECT_NE(attributes(image_platform::image(), "CONFIG.SYS").find('R'), std::string::npos);
}

TEST(FatRules, NeverEmptiesAReadOnlyConfigTmp) {
    // The stale config.tmp is laid with bytes of its own, so that a run that emptied or rewrote it
    // would show.
    std::string before =
        with_files(blank("Floppy144M"), 0, {{"CONFIG.SYS", "files=5\r\n"}, {"CONFIG.TMP", "old"}},
                   "mattrib -i $IMG +r ::CONFIG.TMP");
    EXPECT_EQ(update(before), 1);
    EXPECT_EQ(image_platform::console_output(),
              "Unable ot open Temp file\nCONFIG.TMP in the image of drive D has the read-only "
              "attribute: delete it (mdel), or clear the attribute with mattrib -r, and run "
              "BOOTMEND again.\n");
    view after = look(image_platform::image(), 0);
    EXPECT_EQ(after.config, "files=5\r\n");
    EXPECT_EQ(after.temp, "old");
    EXPECT_EQ(after.complaints, "");
}

TEST(FatRules, NewFilesAreUpperCaseWithTheRunsTimeAndTheArchiveAttribute) {
    // The archive attribute is cleared and hidden and system are set on the old file, so the
    // checks can tell what the new file inherits (H and S) from what the run sets itself (A).
    std::string before = with_files(blank("Floppy144M"), 0, {{"config.sys", "files=5\r\n"}},
                                    "mattrib -i $IMG -a +h +s ::CONFIG.SYS");
    EXPECT_EQ(update(before), 0);
    // With -a mdir lists hidden files too, which config.sys now is. The size of 10 is that of
    // "FILES=15" with its line end.
    std::string listing = fat_tools::mtools("mdir -a", image_platform::image(), 0, "::");
    EXPECT_NE(listing.find("CONFIG   SYS        10 2024-05-17  12:34"), std::string::npos)
        << listing;
    std::string kept = attributes(image_platform::image(), "CONFIG.SYS");
    EXPECT_NE(kept.find('A'), std::string::npos) << kept;
    EXPECT_NE(kept.find('H'), std::string::npos) << kept;
    EXPECT_NE(kept.find('S'), std::string::npos) << kept;

    // With no config.sys to replace, the file made new gets the same time and the archive
    // attribute.
    EXPECT_EQ(update(blank("Floppy144M")), 0);
    listing = fat_tools::mtools("mdir -a", image_platform::image(), 0, "::");
    EXPECT_NE(listing.find("CONFIG   SYS        10 2024-05-17  12:34"), std::string::npos)
        << listing;
    EXPECT_NE(attributes(image_platform::image(), "CONFIG.SYS").find('A'), std::string::npos);
}

TEST(FatRules, AFullFloppyKeepsConfigSys) {
    // 3000 bytes and the 11 added below make 3011, which takes three clusters of 1024; the new
    // content, one byte longer, takes three as well.
    std::string old(3000, 'x');
    old += "\r\nfiles=5\r\n";
    std::string with_config = with_files(blank("Floppy360K"), 0, {{"CONFIG.SYS", old}});
    // Room for one cluster of 1024 bytes, where config.tmp needs three.
    long filler = free_bytes(with_config) - 1024;
    std::string before = with_files(
        with_config, 0, {{"FILLER", std::string(static_cast<std::size_t>(filler), 'f')}});
    // Stops here if the filler left any other room, as the case rests on config.tmp getting its
    // first cluster and no more.
    ASSERT_EQ(free_bytes(before), 1024);
    EXPECT_EQ(update(before), 1);
    EXPECT_EQ(image_platform::console_output(),
              "Error in writing temp file. \nThe image of drive D has no room left: make room "
              "on it and run BOOTMEND again.\n");
    view after = look(image_platform::image(), 0);
    EXPECT_EQ(after.config, old);
    EXPECT_EQ(after.temp, "(none)");
    EXPECT_EQ(after.complaints, "");
    // The same room as before the run: the cluster that the unfinished config.tmp took has been
    // given back.
    EXPECT_EQ(free_bytes(image_platform::image()), 1024);
}

TEST(FatRules, AFullRootFolderMakesNoFile) {
    // The 360K floppy's root holds 112 entries.
    const std::string root_full = "The root folder in the image of drive D is full: delete a "
                                  "file from it and run BOOTMEND again.\n";
    // 112 files of one entry each leave no entry for config.sys, and the run must not write a
    // byte.
    std::string full = with_files(blank("Floppy360K"), 0, numbered_files(112));
    EXPECT_EQ(update(full), 1);
    EXPECT_EQ(image_platform::console_output(), "Unable to create config.sys\n" + root_full);
    EXPECT_EQ(image_platform::image(), full);

    // 111 files and config.sys make 112 again, so this time the run can read its old file and
    // fails one step later, at making config.tmp.
    std::vector<put_file> one_short = numbered_files(111);
    one_short.push_back({"CONFIG.SYS", "files=5\r\n"});
    std::string before = with_files(blank("Floppy360K"), 0, one_short);
    EXPECT_EQ(update(before), 1);
    EXPECT_EQ(image_platform::console_output(), "Unable ot open Temp file\n" + root_full);
    view after = look(image_platform::image(), 0);
    EXPECT_EQ(after.config, "files=5\r\n");
    EXPECT_EQ(after.complaints, "");
    EXPECT_EQ(image_platform::image(), before);
}

TEST(FatRules, LongNamesGoWithTheirFilesAndOthersStay) {
    struct case_ {
        const char* name;
        std::vector<put_file> before;
        std::vector<std::string> names_after;
    };
    // A name in mixed case is stored with long-name entries beside its short one. These must go
    // when the file is replaced, removed or renamed, while those of an unrelated file stay. In the
    // last case config.tmp stands alone, and the run ends with it gone and a config.sys in place.
    const case_ cases[] = {
        {"config.sys with a long name",
         {{"Config.Sys", "files=5\r\n"}, {"Long Name File.txt", "other"}},
         {"CONFIG.SYS", "LONGNA~1.TXT (Long Name File.txt)"}},
        {"stale config.tmp with a long name",
         {{"CONFIG.SYS", "files=5\r\n"}, {"Config.Tmp", "stale"}},
         {"CONFIG.SYS"}},
        {"cut-off run's config.tmp with a long name",
         {{"Config.Tmp", "FILES=20\r\n"}},
         {"CONFIG.SYS"}},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        std::string before = with_files(blank("Floppy144M"), 0, c.before);
        EXPECT_EQ(update(before), 0);
        view after = look(image_platform::image(), 0);
        EXPECT_EQ(after.names, c.names_after);
        EXPECT_EQ(after.complaints, "");
    }
}

TEST(FatRules, AFolderOfTheNameIsNoFile) {
    struct case_ {
        const char* name;
        std::string before;
        std::string message;
    };
    std::string floppy = blank("Floppy144M");
    // The second case needs a plain config.sys as well, or the run would not get as far as
    // config.tmp.
    const case_ cases[] = {
        {"folder CONFIG.SYS", with_files(floppy, 0, {}, "mmd -i $IMG ::CONFIG.SYS"),
         "Unable to create config.sys\n" + not_plain("CONFIG.SYS", "folder")},
        {"folder CONFIG.TMP",
         with_files(floppy, 0, {{"CONFIG.SYS", "files=5\r\n"}}, "mmd -i $IMG ::CONFIG.TMP"),
         "Unable ot open Temp file\n" + not_plain("CONFIG.TMP", "folder")},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(update(c.before), 1);
        EXPECT_EQ(image_platform::console_output(), c.message);
        // The whole image is compared, so neither the folder nor anything beside it may change.
        EXPECT_EQ(image_platform::image(), c.before);
    }
}

// The partitioned disk with its table's active flags set: one per
// partition.
std::string with_active(std::string disk, int first, int second, int third) {
    const int flags[] = {first, second, third};
    // The partition table starts at byte 446 with entries of 16 bytes, whose first byte is the
    // active flag, 0x80 or 0: the third partition's is at 446 + 32 = 478. The disk is taken by
    // value, so the caller's stays as it was.
    for (int i = 0; i < 3; ++i)
        disk[446 + 16 * static_cast<std::size_t>(i)] = static_cast<char>(flags[i] != 0 ? 0x80 : 0);
    return disk;
}

TEST(FatLayout, TheFirstActiveFatPartitionElseTheFirstFatPartition) {
    // Where the two FAT partitions start, in bytes: 2 MiB and 10 MiB. The first partition is the
    // Linux one and gets no files here.
    const std::uint64_t second = 2u << 20;
    const std::uint64_t third = 10u << 20;
    std::string disk = blank("Partitioned");
    disk = with_files(disk, second, {{"CONFIG.SYS", "files=2\r\n"}});
    disk = with_files(disk, third, {{"CONFIG.SYS", "files=3\r\n"}});
    struct case_ {
        const char* name;
        int active[3];
        const char* second_after;
        const char* third_after;
    };
    // Both partitions hold a config.sys with a value of its own, so the one that reads FILES=15
    // afterwards is the one the run chose. An active Linux partition is passed over: with the
    // third active too, the third is taken; with no other active, the choice falls back to the
    // first FAT partition, the second in the table.
    const case_ cases[] = {
        {"second active", {0, 1, 0}, "FILES=15\r\n", "files=3\r\n"},
        {"third active", {0, 0, 1}, "files=2\r\n", "FILES=15\r\n"},
        {"none active", {0, 0, 0}, "FILES=15\r\n", "files=3\r\n"},
        {"Linux and third active", {1, 0, 1}, "files=2\r\n", "FILES=15\r\n"},
        {"only Linux active", {1, 0, 0}, "FILES=15\r\n", "files=3\r\n"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the same unchanged disk, with its flags alone differing.
        EXPECT_EQ(update(with_active(disk, c.active[0], c.active[1], c.active[2])), 0);
        EXPECT_EQ(look(image_platform::image(), second).config, c.second_after);
        EXPECT_EQ(look(image_platform::image(), third).config, c.third_after);
    }
}

} // namespace
