// What the damage checks cost, in reads of the FAT: on a volume whose
// root folder holds long chains (cross-linked entries by the thousand over
// one long chain, or big files of their own) a run reads the FAT at most
// once from start to end, in large pieces, besides the few windows its own
// files need; on one whose root folder holds only short chains, it reads no
// more than those windows.  Either way the run does its job and changes
// only what it may.
#include "config_update/config_update.h"
#include "platform/fat/fat_layout.h"
#include "platform/fat/fat_volume.h"
#include "tests/fat/fat_tools.h"
#include "tests/support/image_changes.h"
#include "tests/support/image_platform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

using fat_tools::laid;

// Puts value into width bytes at at, low byte first.
void put(std::string* image, std::size_t at, std::uint32_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i)
        (*image)[at + i] = static_cast<char>(value >> (8 * i));
}

// A FAT32 volume of 69,000 clusters of 512 bytes (a FAT of 270 KB) with a
// config.sys, whose root folder then gets more entries and the FAT their
// chains, by hand.
struct volume {
    laid l = fat_tools::lay("Fat32", {{"CONFIG.SYS", "files=5\r\n"}});
    std::vector<std::uint32_t> root_clusters{l.drive.root_cluster};
    std::uint32_t entries = 0; // in use in the root folder
    std::uint32_t next_free = 2;

    volume() {
        while (l.fat(next_free) != 0)
            ++next_free;
        const std::size_t root = cluster_at(l.drive.root_cluster);
        while (l.image[root + std::size_t{entries} * dir_entry_size] != 0)
            ++entries;
    }

    std::size_t cluster_at(std::uint32_t cluster) const {
        return l.drive.data_offset + std::size_t{cluster - 2} * l.drive.cluster_size;
    }

    // A chain of count clusters from the first free one on; its first.
    std::uint32_t chain(std::uint32_t count) {
        std::uint32_t first = next_free;
        for (std::uint32_t c = first; c + 1 < first + count; ++c)
            l.set_fat(c, c + 1);
        l.set_fat(first + count - 1, 0x0fffffff);
        next_free = first + count;
        return first;
    }

    // An entry of a file named by number, of that first cluster and size,
    // the root folder grown by a cluster where it is full.
    void add(std::uint32_t number, std::uint32_t first, std::uint32_t size) {
        std::uint32_t per_cluster = l.drive.cluster_size / dir_entry_size;
        if (entries == per_cluster * root_clusters.size()) {
            std::uint32_t grown = chain(1);
            l.set_fat(root_clusters.back(), grown);
            root_clusters.push_back(grown);
        }
        std::size_t at = cluster_at(root_clusters[entries / per_cluster]) +
                         std::size_t{entries % per_cluster} * dir_entry_size;
        std::string name = std::to_string(number);
        name = "F" + std::string(7 - name.size(), '0') + name + "DAT";
        l.image.replace(at, dir_name_size, name);
        l.image[at + dir_attr] = static_cast<char>(am_arc);
        put(&l.image, at + dir_fst_clus_lo, first, 2);
        put(&l.image, at + dir_fst_clus_hi, first >> 16, 2);
        put(&l.image, at + dir_file_size, size, 4);
        ++entries;
    }

    // The image with FSInfo's free count and hint as the FAT has them.
    std::string made() {
        std::uint32_t free = 0;
        for (std::uint32_t c = 2; c <= l.drive.clusters + 1; ++c)
            free += l.fat(c) == 0 ? 1u : 0u;
        put(&l.image, l.drive.fsinfo_offset + fsi_free_count, free, 4);
        put(&l.image, l.drive.fsinfo_offset + fsi_nxt_free, next_free, 4);
        return l.image;
    }
};

struct cost_case {
    const char* name;
    void (*lay)(volume&);
    bool counted; // the checks count the FAT's links rather than walk
    bool sound;   // fsck.fat finds nothing wrong with the volume
};

// 1,000 entries whose chains all run into one chain of 60,000 clusters.
void cross_linked(volume& v, std::uint32_t size) {
    std::uint32_t first = v.chain(60000);
    for (std::uint32_t i = 0; i < 1000; ++i)
        v.add(i, first, size);
}

const cost_case cost_cases[] = {
    {"1,000 entries on one chain of 60,000 clusters, sized as the chain",
     [](volume& v) { cross_linked(v, 60000 * 512); }, true, false},
    {"1,000 entries on one chain of 60,000 clusters, of one byte each",
     [](volume& v) { cross_linked(v, 1); }, true, false},
    {"40 files of 1,500 clusters each",
     [](volume& v) {
         for (std::uint32_t i = 0; i < 40; ++i)
             v.add(i, v.chain(1500), 1500 * 512);
     },
     true, true},
    {"240 files of 256 clusters, the root folder's 15 clusters far apart in the FAT",
     [](volume& v) {
         for (std::uint32_t i = 0; i < 240; ++i)
             v.add(i, v.chain(256), 256 * 512);
     },
     true, true},
    {"40 files of a cluster each",
     [](volume& v) {
         for (std::uint32_t i = 0; i < 40; ++i)
             v.add(i, v.chain(1), 512);
     },
     false, true},
};

TEST(FatChecks, ReadTheFatAtMostOnce) {
    for (const cost_case& c : cost_cases) {
        SCOPED_TRACE(c.name);
        volume v;
        c.lay(v);
        std::string before = v.made();
        image_platform::load(before);
        EXPECT_EQ(update_config('d'), 0);
        EXPECT_EQ(image_platform::console_output(), "");
        EXPECT_EQ(fat_links_counted(&image_platform::drive()), c.counted);
        // The census reads the whole FAT once, in one piece here; the run's
        // own files and the free cluster it takes need a few windows beside
        // it, and the root folder's chain those that hold its clusters'
        // entries, twice: at the mount and at the first lookup.
        const fat_geometry& drive = v.l.drive;
        std::set<std::uint32_t> root_windows;
        for (std::uint32_t cluster : v.root_clusters)
            root_windows.insert(cluster * 4 / fat_window_bytes());
        std::uint64_t windows = (4 + 2 * root_windows.size()) * std::uint64_t{fat_window_bytes()};
        EXPECT_LE(image_platform::bytes_read(drive.fat_offset[0], drive.fat_size),
                  (c.counted ? drive.fat_size : 0) + windows);
        EXPECT_LE(image_platform::reads_of(drive.fat_offset[0], drive.fat_size),
                  5 + 2 * static_cast<int>(root_windows.size()));
        const std::string& after = image_platform::image();
        EXPECT_EQ(image_changes::forbidden(before, after), "");
        fat_tools::view seen = fat_tools::look(after, 0);
        EXPECT_EQ(seen.config, "FILES=15\r\n");
        EXPECT_EQ(seen.temp, "(none)");
        if (c.sound) {
            EXPECT_EQ(seen.complaints, "");
        }
    }
}

} // namespace
