// The first two entries of every FAT copy: the boot sector's media byte
// with every other bit set, and an end mark, as every formatter writes them;
// FAT16 and FAT32 may clear the two top bits of the second (a volume not
// shut down cleanly, a disk error met), and FAT32's top four bits are
// reserved.  A volume whose copies begin otherwise has a boot sector that
// puts its FATs where they are not, and is refused before anything is
// written.
#include "config_update/config_update.h"
#include "tests/fat/fat_tools.h"
#include "tests/support/image_platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const int media = -1; // stands for the boot sector's media byte

struct media_case {
    const char* kind;
    const char* title;
    std::vector<int> bytes;
    int copy; // the copy changed; -1 for every one
    bool opens;
};

const media_case media_cases[] = {
    {"Floppy144M", "as formatted", {media, 0xff, 0xff}, -1, true},
    {"Floppy144M", "the lowest end mark", {media, 0x8f, 0xff}, -1, true},
    {"Floppy144M", "another media byte in the second copy", {0xf8, 0xff, 0xff}, 1, false},
    {"Floppy144M", "entry 0's high bits cleared", {media, 0xf7, 0xff}, -1, false},
    {"Floppy144M", "entry 1 with its top bit cleared", {media, 0xff, 0x7f}, -1, false},
    {"Fat16", "as formatted", {media, 0xff, 0xff, 0xff}, -1, true},
    {"Fat16", "not shut down cleanly", {media, 0xff, 0xff, 0x7f}, -1, true},
    {"Fat16", "a disk error met", {media, 0xff, 0xff, 0xbf}, -1, true},
    {"Fat16", "both of them", {media, 0xff, 0xf8, 0x3f}, -1, true},
    {"Fat16", "another media byte in the first copy", {0xf0, 0xff, 0xff, 0xff}, 0, false},
    {"Fat16", "another media byte in the second copy", {0xf0, 0xff, 0xff, 0xff}, 1, false},
    {"Fat16", "entry 0's high byte cleared", {media, 0x00, 0xff, 0xff}, -1, false},
    {"Fat16", "entry 1 free", {media, 0xff, 0x00, 0x00}, -1, false},
    {"Fat16", "entry 1 a bad-cluster mark", {media, 0xff, 0xf7, 0xff}, -1, false},
    {"Fat32", "as formatted", {media, 0xff, 0xff, 0x0f, 0xff, 0xff, 0xff, 0x0f}, -1, true},
    {"Fat32", "reserved bits set", {media, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, -1, true},
    {"Fat32",
     "not shut down cleanly, a disk error met",
     {media, 0xff, 0xff, 0x0f, 0xf8, 0xff, 0xff, 0x03},
     -1,
     true},
    {"Fat32",
     "another media byte in the second copy",
     {0xf0, 0xff, 0xff, 0x0f, 0xff, 0xff, 0xff, 0x0f},
     1,
     false},
    {"Fat32",
     "entry 0's bits 8 to 27 cleared",
     {media, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0x0f},
     -1,
     false},
    {"Fat32",
     "entry 1 the next cluster's number",
     {media, 0xff, 0xff, 0x0f, 0x03, 0x00, 0x00, 0x00},
     -1,
     false},
};

const char refused[] = "Unable to create config.sys\nThe FAT file system in the image of drive D "
                       "is damaged, its FAT not where its boot sector puts it: repair it with "
                       "fsck.fat or CHKDSK first.\n";

TEST(FatMedia, EveryFatCopyBeginsWithTheMediaByteAndAnEndMark) {
    for (const media_case& c : media_cases) {
        SCOPED_TRACE(std::string(c.kind) + ", " + c.title);
        fat_tools::laid image = fat_tools::lay(c.kind, {{"CONFIG.SYS", "files=5\r\n"}});
        ASSERT_EQ(image.drive.fat_copies, 2);
        const char media_byte = image.image[21];
        for (int copy = 0; copy < image.drive.fat_copies; ++copy) {
            if (c.copy >= 0 && copy != c.copy)
                continue;
            for (std::size_t i = 0; i < c.bytes.size(); ++i)
                image.image[image.drive.fat_offset[copy] + i] =
                    c.bytes[i] == media ? media_byte : static_cast<char>(c.bytes[i]);
        }
        if (!c.opens) {
            fat_tools::expect_refused(image, refused);
            continue;
        }
        image_platform::load(image.image);
        EXPECT_EQ(update_config('d'), 0);
        EXPECT_EQ(image_platform::console_output(), "");
        EXPECT_EQ(fat_tools::mtools("mtype", image_platform::image(), 0, "::CONFIG.SYS"),
                  "FILES=15\r\n");
    }
}

} // namespace
