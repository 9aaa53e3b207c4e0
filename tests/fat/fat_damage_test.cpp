// Damaged images: a config.sys or config.tmp whose chain is also the root
// folder's or another file's, another file's chain that runs into a free
// cluster (where a new file would land), two root entries of one name, and
// a chosen partition that overlaps another are refused before anything is
// written,
// with the line after the core's that says the image is damaged; and the odd entries DOS
// reads as files (size 0 with a cluster, a chain longer than the size) are
// read to their size and rewritten with their whole chain freed.  Both
// hold alike where the checks walk the root folder's chains and where they
// count the links of the whole FAT.
#include "config_update/config_update.h"
#include "platform/fat/fat_layout.h"
#include "platform/image/image_kind.h"
#include "tests/fat/fat_tools.h"
#include "tests/support/image_platform.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using fat_tools::laid;
using fat_tools::lay;
using fat_tools::put_file;

const char damaged[] =
    "The image of drive D is damaged: repair it with fsck.fat or CHKDSK first.\n";
const std::string cannot_create = "Unable to create config.sys\n" + std::string(damaged);
const std::string cannot_open_temp = "Unable ot open Temp file\n" + std::string(damaged);

struct damage_case {
    const char* name;
    const char* kind;
    std::vector<put_file> files;
    const char* more; // an mtools command run after the files are put
    std::function<void(laid&)> damage;
    const std::string& output;
    bool at_lookup = false; // refused at the run's first lookup, before any chain is looked at
};

// 600 bytes need two clusters of 512 on the floppy.
const std::string two_clusters(600, 'i');
// 4 + 1200 + 2 = 1206 bytes, which fill two clusters of 512 and part of a third. It is a valid rem
// line, so it can also serve as the content of a config.sys.
const std::string three_clusters = "rem " + std::string(1200, 'o') + "\r\n";

const damage_case damage_cases[] = {
    {"CONFIG.SYS on the root folder's cluster",
     "Fat32",
     {{"CONFIG.SYS", "files=5\r\n"}},
     "",
     [](laid& l) { l.set_first("CONFIG  SYS", l.drive.root_cluster); },
     cannot_create},
    {"stale CONFIG.TMP on the root folder's cluster",
     "Fat32",
     {{"CONFIG.SYS", "files=5\r\n"}, {"CONFIG.TMP", "stale"}},
     "",
     [](laid& l) { l.set_first("CONFIG  TMP", l.drive.root_cluster); },
     cannot_open_temp},
    {"stale CONFIG.TMP on IO.SYS's first cluster",
     "Floppy144M",
     {{"IO.SYS", two_clusters}, {"CONFIG.SYS", "files=5\r\n"}, {"CONFIG.TMP", "stale"}},
     "",
     [](laid& l) { l.set_first("CONFIG  TMP", l.first("IO      SYS")); },
     cannot_open_temp},
    {"CONFIG.SYS inside another file's chain",
     "Floppy144M",
     {{"OTHER.TXT", three_clusters}, {"CONFIG.SYS", "files=5\r\n"}},
     "",
     [](laid& l) { l.set_first("CONFIG  SYS", l.first("OTHER   TXT") + 1); },
     cannot_create},
    {"CONFIG.SYS running on into another file's chain",
     "Floppy144M",
     {{"CONFIG.SYS", "files=5\r\n"}, {"OTHER.TXT", three_clusters}},
     "",
     [](laid& l) { l.set_fat(l.first("CONFIG  SYS"), l.first("OTHER   TXT")); },
     cannot_create},
    {"another file running on into CONFIG.SYS's chain",
     "Floppy144M",
     {{"OTHER.TXT", "other"}, {"CONFIG.SYS", three_clusters}},
     "",
     [](laid& l) { l.set_fat(l.first("OTHER   TXT"), l.first("CONFIG  SYS") + 1); },
     cannot_create},
    {"another file whose chain runs into a free cluster",
     "Floppy144M",
     {{"OTHER.TXT", "other"}, {"CONFIG.SYS", "files=5\r\n"}},
     "",
     [](laid& l) { l.set_fat(l.first("OTHER   TXT"), l.first("CONFIG  SYS") + 1); },
     cannot_open_temp},
    {"another file naming a free first cluster",
     "Floppy144M",
     {{"OTHER.TXT", "other"}, {"CONFIG.SYS", "files=5\r\n"}},
     "",
     [](laid& l) { l.set_first("OTHER   TXT", l.first("CONFIG  SYS") + 1); },
     cannot_open_temp},
    {"no CONFIG.SYS, and a file naming a free first cluster",
     "Floppy144M",
     {{"OTHER.TXT", "other"}},
     "",
     [](laid& l) { l.set_first("OTHER   TXT", l.first("OTHER   TXT") + 1); },
     cannot_create},
    {"another entry on CONFIG.SYS's cluster with a high word on FAT12",
     "Floppy144M",
     {{"CONFIG.SYS", "files=5\r\n"}, {"OTHER.TXT", "other"}},
     "",
     [](laid& l) { l.set_first("OTHER   TXT", 0x10000 | l.first("CONFIG  SYS")); },
     cannot_create},
    {"CONFIG.SYS twice",
     "Floppy144M",
     {{"CONFIG.SYS", "files=5\r\n"}, {"CONFIG.SYX", "files=6\r\n"}},
     "",
     [](laid& l) { l.rename("CONFIG  SYX", "CONFIG  SYS"); },
     cannot_create,
     true},
    {"CONFIG.SYS file and folder",
     "Floppy144M",
     {{"CONFIG.SYS", "files=5\r\n"}},
     "mmd -i $IMG ::CONFIG.SYX",
     [](laid& l) { l.rename("CONFIG  SYX", "CONFIG  SYS"); },
     cannot_create,
     true},
    {"CONFIG.TMP twice beside CONFIG.SYS",
     "Floppy144M",
     {{"CONFIG.SYS", "files=5\r\n"}, {"CONFIG.TMP", "one"}, {"CONFIG.TMX", "two"}},
     "",
     [](laid& l) { l.rename("CONFIG  TMX", "CONFIG  TMP"); },
     cannot_open_temp},
    {"CONFIG.TMP twice and no CONFIG.SYS",
     "Floppy144M",
     {{"CONFIG.TMP", "FILES=20\r\n"}, {"CONFIG.TMX", "FILES=30\r\n"}},
     "",
     [](laid& l) { l.rename("CONFIG  TMX", "CONFIG  TMP"); },
     cannot_create,
     true},
};

// The two ways the checks go: walking the root folder's chains, and, where
// its files hold many clusters, counting the links of the whole FAT.  A
// file of these bytes first in the root makes them count: 600 clusters on
// a floppy of 2,847, 2,048 on a FAT32 volume of 69,000.
struct check_way {
    const char* name;
    bool counted;
};
const check_way check_ways[] = {{"walked", false}, {"counted", true}};

std::vector<put_file> checked(const check_way& way, const char* kind,
                              const std::vector<put_file>& files) {
    if (!way.counted)
        return files;
    std::size_t big = std::string(kind) == "Fat32" ? 1u << 20 : 300u << 10;
    std::vector<put_file> with_big = {{"BIG.DAT", std::string(big, 'b')}};
    with_big.insert(with_big.end(), files.begin(), files.end());
    return with_big;
}

TEST(FatDamage, AChainNotItsOwnOrTwinNamesChangeNothing) {
    for (const check_way& way : check_ways) {
        for (const damage_case& c : damage_cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + way.name);
            laid l = lay(c.kind, checked(way, c.kind, c.files), c.more);
            std::string sound = l.image;
            c.damage(l);
            ASSERT_NE(l.image, sound);
            fat_tools::expect_refused(l, c.output);
            EXPECT_EQ(fat_links_counted(&image_platform::drive()), way.counted && !c.at_lookup);
        }
    }
}

TEST(FatDamage, AChosenPartitionOverlappingAnotherOpensNoDrive) {
    std::string disk =
        fat_tools::with_files(fat_tools::make_image(fat_tools::kind_named("Partitioned")), 2u << 20,
                              {{"CONFIG.SYS", "files=5\r\n"}});
    auto with_length = [&disk](int entry, std::uint32_t sectors) {
        std::string changed = disk;
        for (int i = 0; i < 4; ++i)
            changed[446 + 16 * static_cast<std::size_t>(entry) + 12 + static_cast<std::size_t>(i)] =
                static_cast<char>(sectors >> (8 * i));
        return changed;
    };
    struct overlap_case {
        const char* name;
        std::string image;
        fat_open_result result;
    };
    // The table: Linux at 2048 for 2048 sectors, the chosen FAT16 at 4096
    // for 16384, FAT12 at 20480 for 4096.
    const overlap_case cases[] = {
        {"reaching into the next partition", with_length(1, 16385), fat_bad_table},
        {"the Linux partition reaching into it", with_length(0, 2049), fat_bad_table},
        {"ending where the next begins", with_length(1, 16384), fat_opened},
        {"the Linux partition ending where it begins", with_length(0, 2048), fat_opened},
    };
    for (const overlap_case& c : cases) {
        SCOPED_TRACE(c.name);
        image_platform::load(c.image);
        int status = update_config('d');
        EXPECT_EQ(image_platform::open_result(), c.result);
        EXPECT_EQ(image_platform::outside_requests(), 0);
        if (c.result == fat_opened) {
            EXPECT_EQ(status, 0);
            continue;
        }
        EXPECT_EQ(status, 1);
        EXPECT_EQ(image_platform::writes().size(), 0u);
        EXPECT_STREQ(trouble_line(image_open_trouble(c.result)),
                     "The partition table in the %s of drive @ is damaged: repair it with fdisk "
                     "first.\n");
        EXPECT_EQ(image_platform::console_output(),
                  "Unable to create config.sys\n"
                  "The partition table in the image of drive D is damaged: repair it with fdisk "
                  "first.\n");
    }
}

// Entries that disagree with their chain but share no cluster with anything else, so they are
// rewritten rather than refused.
struct odd_case {
    const char* name;
    std::vector<put_file> files;
    std::function<void(laid&)> change;
    const char* config_after;
};

const odd_case odd_cases[] = {
    {"size 0 with a first cluster",
     {{"CONFIG.SYS", "files=5\r\n"}},
     [](laid& l) { l.set_size("CONFIG  SYS", 0); },
     "FILES=15\r\n"},
    {"size 0 with a chain of three clusters",
     {{"CONFIG.SYS", three_clusters}},
     [](laid& l) { l.set_size("CONFIG  SYS", 0); },
     "FILES=15\r\n"},
    {"size of one cluster on a chain of three",
     {{"CONFIG.SYS", "files=5\r\n" + three_clusters}},
     [](laid& l) { l.set_size("CONFIG  SYS", 9); },
     "FILES=15\r\n"},
    {"chain running on into a free cluster that ends it",
     {{"CONFIG.SYS", "files=5\r\n"}},
     [](laid& l) {
         std::uint32_t first = l.first("CONFIG  SYS");
         l.set_fat(first, first + 1);
         l.set_fat(first + 1, 0xfff);
     },
     "FILES=15\r\n"},
    {"stale CONFIG.TMP of size 0 with a chain",
     {{"CONFIG.SYS", "files=5\r\n"}, {"CONFIG.TMP", three_clusters}},
     [](laid& l) { l.set_size("CONFIG  TMP", 0); },
     "FILES=15\r\n"},
};

TEST(FatDamage, OddEntriesAreReadAsDosReadsThemAndFreedWhole) {
    for (const check_way& way : check_ways) {
        for (const odd_case& c : odd_cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + way.name);
            laid l = lay("Floppy144M", checked(way, "Floppy144M", c.files));
            std::string sound = l.image;
            c.change(l);
            ASSERT_NE(l.image, sound);
            image_platform::load(l.image);
            EXPECT_EQ(update_config('d'), 0);
            EXPECT_EQ(image_platform::console_output(), "");
            EXPECT_EQ(fat_links_counted(&image_platform::drive()), way.counted);
            fat_tools::view after = fat_tools::look(image_platform::image(), 0);
            EXPECT_EQ(after.config, c.config_after);
            EXPECT_EQ(after.temp, "(none)");
            // No lost cluster: the whole chain was freed.
            EXPECT_EQ(after.complaints, "");
        }
    }
}

} // namespace
