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
    int copy; // the copy changed; -1 for every one
    std::vector<int> bytes;
    bool opens;
};

const media_case media_cases[] = {
    {"Floppy144M", "as formatted", -1, {media, 0xff, 0xff}, true},
    {"Floppy144M", "the lowest end mark", -1, {media, 0x8f, 0xff}, true},
    {"Floppy144M", "another media byte in the second copy", 1, {0xf8, 0xff, 0xff}, false},
    {"Floppy144M", "entry 0's high bits cleared", -1, {media, 0xf7, 0xff}, false},
    {"Floppy144M", "entry 1 with its top bit cleared", -1, {media, 0xff, 0x7f}, false},
    {"Fat16", "as formatted", -1, {media, 0xff, 0xff, 0xff}, true},
    {"Fat16", "not shut down cleanly", -1, {media, 0xff, 0xff, 0x7f}, true},
    {"Fat16", "a disk error met", -1, {media, 0xff, 0xff, 0xbf}, true},
    {"Fat16", "both of them", -1, {media, 0xff, 0xf8, 0x3f}, true},
    {"Fat16", "another media byte in the first copy", 0, {0xf0, 0xff, 0xff, 0xff}, false},
    {"Fat16", "another media byte in the second copy", 1, {0xf0, 0xff, 0xff, 0xff}, false},
    {"Fat16", "entry 0's high byte cleared", -1, {media, 0x00, 0xff, 0xff}, false},
    {"Fat16", "entry 1 free", -1, {media, 0xff, 0x00, 0x00}, false},
    {"Fat16", "entry 1 a bad-cluster mark", -1, {media, 0xff, 0xf7, 0xff}, false},
    {"Fat32", "as formatted", -1, {media, 0xff, 0xff, 0x0f, 0xff, 0xff, 0xff, 0x0f}, true},
    {"Fat32", "reserved bits set", -1, {media, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, true},
    {"Fat32",
     "not shut down cleanly, a disk error met",
     -1,
     {media, 0xff, 0xff, 0x0f, 0xf8, 0xff, 0xff, 0x03},
     true},
    {"Fat32",
     "another media byte in the second copy",
     1,
     {0xf0, 0xff, 0xff, 0x0f, 0xff, 0xff, 0xff, 0x0f},
     false},
    {"Fat32",
     "entry 0's bits 8 to 27 cleared",
     -1,
     {media, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0x0f},
     false},
    {"Fat32",
     "entry 1 the next cluster's number",
     -1,
     {media, 0xff, 0xff, 0x0f, 0x03, 0x00, 0x00, 0x00},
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
