// Labels and long names of the program's names.  A volume label names no
// file, as on DOS: a label called CONFIG.SYS or CONFIG.TMP, before the file
// of that name or after it, neither hides the file nor keeps a file of the
// name from being made or from taking the name in the rename.  A file whose
// long name is config.sys or config.tmp under another 8.3 name (such as
// CONFIG~1.SYS) is a twin of a file of that name, as tools that show long
// names show them: the run refuses it, with the line that names both, and
// changes nothing.
#include "config_update/config_update.h"
#include "platform/fat/fat_layout.h"
#include "tests/fat/fat_tools.h"
#include "tests/support/image_changes.h"
#include "tests/support/image_platform.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using fat_tools::laid;
using fat_tools::lay;
using fat_tools::put_file;

// Makes the entry stored as from the volume label, stored as to, which
// the boot sector then names too (BS_VolLab of FAT12 and FAT16), as
// mlabel and DOS's LABEL leave it.
void label(laid& l, const char* from, const char* to) {
    l.set_attributes(from, am_vol);
    l.rename(from, to);
    l.image.replace(43, dir_name_size, to);
}

struct name_case {
    const char* name;
    std::vector<put_file> files;
    std::function<void(laid&)> change;
    const char* config_after;
};

const name_case label_cases[] = {
    {"a label CONFIG.SYS after config.sys",
     {{"CONFIG.SYS", "files=5\r\n"}, {"CONFIG.SYX", ""}},
     [](laid& l) { label(l, "CONFIG  SYX", "CONFIG  SYS"); },
     "FILES=15\r\n"},
    {"a label CONFIG.SYS before config.sys",
     {{"CONFIG.SYX", ""}, {"CONFIG.SYS", "files=5\r\n"}},
     [](laid& l) { label(l, "CONFIG  SYX", "CONFIG  SYS"); },
     "FILES=15\r\n"},
    {"a label CONFIG.SYS and no config.sys",
     {{"CONFIG.SYX", ""}},
     [](laid& l) { label(l, "CONFIG  SYX", "CONFIG  SYS"); },
     "FILES=15\r\n"},
    {"a label CONFIG.TMP before config.sys",
     {{"CONFIG.TMX", ""}, {"CONFIG.SYS", "files=5\r\n"}},
     [](laid& l) { label(l, "CONFIG  TMX", "CONFIG  TMP"); },
     "FILES=15\r\n"},
    {"a label CONFIG.SYS beside the new content a cut-off run left",
     {{"CONFIG.SYX", ""}, {"CONFIG.TMP", "FILES=20\r\n"}},
     [](laid& l) { label(l, "CONFIG  SYX", "CONFIG  SYS"); },
     "FILES=20\r\n"},
};

TEST(FatNames, ALabelOfTheNameIsNoFile) {
    for (const name_case& c : label_cases) {
        SCOPED_TRACE(c.name);
        laid l = lay("Floppy144M", c.files);
        c.change(l);
        std::string from = l.image;
        // A second run rewrites what the first one made, as on any drive.
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            image_platform::load(from);
            EXPECT_EQ(update_config('d'), 0);
            EXPECT_EQ(image_platform::console_output(), "");
            const std::string& after = image_platform::image();
            EXPECT_EQ(image_changes::forbidden(from, after), "");
            fat_tools::view seen = fat_tools::look(after, 0);
            EXPECT_EQ(seen.config, c.config_after);
            EXPECT_EQ(seen.temp, "(none)");
            EXPECT_EQ(seen.complaints, "");
            from = after;
        }
    }
}

// Gives the entry stored as from the 8.3 name to and the long name long_name.
void long_named(laid& l, const char* from, const char* to, const char* long_name) {
    l.rename(from, to);
    l.set_long_name(to, long_name);
}

const char keep_one[] = " are there: keep one of them and run BOOTMEND again.\n";
const std::string cannot_create = "Unable to create config.sys\n";
const std::string cannot_open_temp = "Unable ot open Temp file\n";

struct twin_case {
    const char* name;
    std::vector<put_file> files;
    std::function<void(laid&)> change;
    std::string output;
};

// mcopy gives a name of mixed case a long name of its own.
const twin_case twin_cases[] = {
    {"config.sys only under a long name",
     {{"Config.Sxs", "files=5\r\n"}},
     [](laid& l) { long_named(l, "CONFIG  SXS", "CONFIG~1SYS", "config.sys"); },
     cannot_create + "Both CONFIG~1.SYS and config.sys" + keep_one},
    {"config.sys under a long name beside CONFIG.SYS",
     {{"CONFIG.SYS", "files=5\r\n"}, {"Config.Sxs", "files=6\r\n"}},
     [](laid& l) { long_named(l, "CONFIG  SXS", "CONFIG~1SYS", "Config.Sys"); },
     cannot_create + "Both CONFIG.SYS and Config.Sys" + keep_one},
    {"CONFIG.SYS under a long name before CONFIG.SYS",
     {{"Config.Sxs", "files=6\r\n"}, {"CONFIG.SYS", "files=5\r\n"}},
     [](laid& l) { long_named(l, "CONFIG  SXS", "CONFIG~1SYS", "CONFIG.SYS"); },
     cannot_create + "Both CONFIG.SYS and CONFIG~1.SYS" + keep_one},
    {"config.sys under a long name beside a cut-off run's config.tmp",
     {{"Config.Sxs", "files=6\r\n"}, {"CONFIG.TMP", "FILES=20\r\n"}},
     [](laid& l) { long_named(l, "CONFIG  SXS", "CONFIG~1SYS", "config.sys"); },
     cannot_create + "Both CONFIG~1.SYS and config.sys" + keep_one},
    {"config.tmp under a long name beside config.sys",
     {{"CONFIG.SYS", "files=5\r\n"}, {"Config.Txp", "old"}},
     [](laid& l) { long_named(l, "CONFIG  TXP", "CONFIG~1TMP", "config.tmp"); },
     cannot_open_temp + "Both CONFIG~1.TMP and config.tmp" + keep_one},
};

TEST(FatNames, AFileWhoseLongNameIsTheNameIsATwin) {
    for (const twin_case& c : twin_cases) {
        SCOPED_TRACE(c.name);
        laid l = lay("Floppy144M", c.files);
        std::string sound = l.image;
        c.change(l);
        ASSERT_NE(l.image, sound);
        fat_tools::expect_refused(l, c.output);
    }
}

// A long name that is not the name of the file it stands before (its
// checksum is another's) names nothing, as for DOS and fsck.fat.
TEST(FatNames, ALongNameOfAnotherEntryIsNoTwin) {
    laid l = lay("Floppy144M", {{"Config.Sxs", "other"}});
    long_named(l, "CONFIG  SXS", "CONFIG~1SYS", "config.sys");
    l.rename("CONFIG~1SYS", "CONFIG~2SYS");
    image_platform::load(l.image);
    EXPECT_EQ(update_config('d'), 0);
    EXPECT_EQ(image_platform::console_output(), "");
    fat_tools::view seen = fat_tools::look(image_platform::image(), 0, true);
    EXPECT_EQ(seen.config, "FILES=15\r\n");
}

} // namespace
