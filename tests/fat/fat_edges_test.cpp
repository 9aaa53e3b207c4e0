// The edges of a volume's numbers: a chain that names the cluster one past
// the last is read no further, whatever lies after the volume in the image;
// a FAT32 volume that mirrors no FAT is read and written in its active FAT
// alone, the others left as they were; and FSInfo's free count, where it
// is unknown or more than the volume's clusters, stays unknown however many
// clusters the new file takes, while a right one stays right.
#include "config_update/config_update.h"
#include "platform/fat/fat_layout.h"
#include "tests/fat/fat_tools.h"
#include "tests/support/image_platform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::uint32_t get_le(const std::string& image, std::uint64_t at, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(image[at + static_cast<std::uint64_t>(i)]);
    return value;
}

void put_le(std::string* image, std::uint64_t at, int width, std::uint32_t value) {
    for (int i = 0; i < width; ++i)
        (*image)[at + static_cast<std::uint64_t>(i)] = static_cast<char>(value >> (8 * i));
}

// A volume as the drive opened it, with config.sys in its root.
struct volume {
    std::string image;
    fat_geometry drive;
    std::uint64_t offset; // of the volume in the image, for mtools

    // The offset of config.sys's root entry.
    std::uint64_t config_entry() const {
        std::uint64_t root = drive.root_offset;
        if (drive.fat_bits == 32)
            root = drive.data_offset +
                   static_cast<std::uint64_t>(drive.root_cluster - 2) * drive.cluster_size;
        for (std::uint64_t at = root; at < root + drive.cluster_size; at += dir_entry_size)
            if (image.compare(at, dir_name_size, "CONFIG  SYS") == 0)
                return at;
        ADD_FAILURE() << "no CONFIG.SYS";
        return root;
    }

    std::uint32_t config_first() const {
        std::uint64_t entry = config_entry();
        return get_le(image, entry + dir_fst_clus_lo, 2) |
               (drive.fat_bits == 32 ? get_le(image, entry + dir_fst_clus_hi, 2) << 16 : 0);
    }

    void set_config_first(std::uint32_t cluster) {
        std::uint64_t entry = config_entry();
        put_le(&image, entry + dir_fst_clus_lo, 2, cluster & 0xffff);
        if (drive.fat_bits == 32)
            put_le(&image, entry + dir_fst_clus_hi, 2, cluster >> 16);
    }

    // Where a cluster's entry lies in a FAT copy, and its bytes.
    std::uint64_t link_at(std::uint32_t cluster) const {
        if (drive.fat_bits == 12)
            return cluster + cluster / 2;
        return static_cast<std::uint64_t>(cluster) * static_cast<unsigned>(drive.fat_bits / 8);
    }
    int link_width() const {
        return drive.fat_bits == 32 ? 4 : 2;
    }

    // Sets the FAT entry of a cluster in every copy the drive writes.
    void set_link(std::uint32_t cluster, std::uint32_t next) {
        for (int copy = 0; copy < drive.fat_copies; ++copy) {
            std::uint64_t at = drive.fat_offset[copy] + link_at(cluster);
            std::uint32_t old = get_le(image, at, link_width());
            std::uint32_t value = drive.fat_bits == 16   ? next
                                  : drive.fat_bits == 32 ? (old & 0xf0000000) | next
                                  : (cluster & 1) != 0   ? (old & 0x000f) | (next << 4)
                                                         : (old & 0xf000) | next;
            put_le(&image, at, link_width(), value);
        }
    }

    // Where the bytes after the volume's last cluster start.
    std::uint64_t after_last_cluster() const {
        return drive.data_offset + static_cast<std::uint64_t>(drive.clusters) * drive.cluster_size;
    }
};

// The bytes of a cluster of the kind, as its boot sector gives them.
std::uint32_t cluster_size_of(const char* kind) {
    const fat_tools::image_kind& made = fat_tools::kind_named(kind);
    std::string image = fat_tools::make_image(made);
    std::uint64_t boot = fat_tools::volume_offset(made);
    return get_le(image, boot + bpb_byts_per_sec, 2) *
           static_cast<unsigned char>(image[boot + bpb_sec_per_clus]);
}

volume with_config(const char* kind, const std::string& config, std::size_t appended = 0) {
    const fat_tools::image_kind& made = fat_tools::kind_named(kind);
    volume v;
    v.offset = fat_tools::volume_offset(made);
    v.image =
        fat_tools::with_files(fat_tools::make_image(made), v.offset, {{"CONFIG.SYS", config}});
    // Bytes of another kind after the volume, as a larger image holds them.
    v.image += std::string(appended, 'Z');
    image_platform::load(v.image);
    EXPECT_EQ(image_platform::mount(), fat_opened);
    v.drive = image_platform::geometry();
    return v;
}

TEST(FatEdges, AChainNamingTheClusterOnePastTheLastIsReadNoFurther) {
    // The floppy and FAT32 images go on after their volumes, the
    // partitioned disk's FAT16 volume has the next partition after it.
    // config.sys is one cluster and a half, its first cluster's link names
    // the cluster one past the last, or half a cluster, its entry naming
    // that cluster; and the FAT, where it has room for that cluster's
    // entry, marks it the end of a chain, so that only the number is wrong.
    struct edge_case {
        const char* name;
        const char* kind;
        std::size_t appended;
        bool first; // the entry names it, not the first cluster's link
    };
    const edge_case cases[] = {
        {"FAT12, a link", "Floppy144M", 4096, false},
        {"FAT12, the first cluster", "Floppy144M", 4096, true},
        {"FAT16 before another partition, a link", "Partitioned", 0, false},
        {"FAT16 before another partition, the first cluster", "Partitioned", 0, true},
        {"FAT32, a link", "Fat32", 65536, false},
        {"FAT32, the first cluster", "Fat32", 65536, true},
    };
    for (const edge_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint32_t cluster = cluster_size_of(c.kind);
        std::string old = "files=5\r\n" + std::string(cluster / 2 + (c.first ? 0 : cluster), 'x');
        volume v = with_config(c.kind, old, c.appended);
        std::uint32_t past = v.drive.clusters + 2;
        if (c.first)
            v.set_config_first(past);
        else
            v.set_link(v.config_first(), past);
        if (v.link_at(past) + static_cast<unsigned>(v.link_width()) <= v.drive.fat_size)
            v.set_link(past, v.drive.fat_bits == 12   ? 0xfff
                             : v.drive.fat_bits == 16 ? 0xffff
                                                      : 0x0fffffff);
        image_platform::load(v.image);
        EXPECT_EQ(update_config('d'), 1);
        EXPECT_EQ(image_platform::console_output(),
                  "Error in reading old file. \nThe image of drive D is damaged: repair it with "
                  "fsck.fat or CHKDSK first.\n");
        const std::string& after = image_platform::image();
        for (int copy = 0; copy < v.drive.fat_copies; ++copy)
            EXPECT_EQ(after.compare(v.drive.fat_offset[copy], v.drive.fat_size, v.image,
                                    v.drive.fat_offset[copy], v.drive.fat_size),
                      0)
                << "FAT " << copy;
        std::uint64_t entry = v.config_entry();
        EXPECT_EQ(after.compare(entry, dir_entry_size, v.image, entry, dir_entry_size), 0);
        std::uint64_t end = v.after_last_cluster();
        EXPECT_EQ(after.compare(end, std::string::npos, v.image, end, std::string::npos), 0);
        EXPECT_EQ(fat_tools::look(after, v.offset, true).names,
                  std::vector<std::string>{"CONFIG.SYS"});
        EXPECT_EQ(image_platform::outside_requests(), 0);
    }
}

// Where the two FAT copies of the FAT32 kind lie, and their size.
struct fat32_copies {
    std::uint64_t at[2];
    std::uint64_t size;
};

fat32_copies copies_of(const std::string& image) {
    std::uint64_t sector = get_le(image, bpb_byts_per_sec, 2);
    std::uint64_t size = static_cast<std::uint64_t>(get_le(image, bpb_fat_sz32, 4)) * sector;
    std::uint64_t first = static_cast<std::uint64_t>(get_le(image, bpb_rsvd_sec_cnt, 2)) * sector;
    EXPECT_EQ(static_cast<unsigned char>(image[bpb_num_fats]), 2);
    return {{first, first + size}, size};
}

TEST(FatEdges, WithoutMirroringOnlyTheActiveFatIsReadAndWritten) {
    const std::string empty = fat_tools::make_image(fat_tools::kind_named("Fat32"));
    const std::string old = "files=5\r\n" + std::string(1200, 'x') + "\r\n";
    const std::string updated = "FILES=15\r\n" + std::string(1200, 'X') + "\r\n";
    const std::string laid = fat_tools::with_files(empty, 0, {{"CONFIG.SYS", old}});
    const fat32_copies fats = copies_of(laid);
    for (int active : {0, 1}) {
        SCOPED_TRACE("active FAT " + std::to_string(active));
        // The other copy is stale: as it was before config.sys was put there.
        std::string before = laid;
        int stale = 1 - active;
        before.replace(fats.at[stale], fats.size, empty, fats.at[stale], fats.size);
        put_le(&before, bpb_ext_flags, 2, 0x80 | static_cast<std::uint32_t>(active));
        image_platform::load(before);
        EXPECT_EQ(update_config('d'), 0);
        EXPECT_EQ(image_platform::console_output(), "");
        const std::string& after = image_platform::image();
        EXPECT_EQ(after.compare(fats.at[stale], fats.size, before, fats.at[stale], fats.size), 0)
            << "the FAT not in use was changed";
        EXPECT_NE(after.compare(fats.at[active], fats.size, before, fats.at[active], fats.size), 0)
            << "the FAT in use was not changed";
        // The volume as its active FAT gives it, mirrored in both copies.
        std::string seen = after;
        seen.replace(fats.at[stale], fats.size, after, fats.at[active], fats.size);
        put_le(&seen, bpb_ext_flags, 2, 0);
        fat_tools::view view = fat_tools::look(seen, 0);
        EXPECT_EQ(view.config, updated);
        EXPECT_EQ(view.names, std::vector<std::string>{"CONFIG.SYS"});
        EXPECT_EQ(view.complaints, "");
    }
}

std::uint32_t clusters_for(std::size_t bytes, std::uint32_t cluster_size) {
    return static_cast<std::uint32_t>((bytes + cluster_size - 1) / cluster_size);
}

TEST(FatEdges, AFreeCountNotKnownStaysUnknownAndARightOneStaysRight) {
    // The FAT32 kind has clusters of 512 bytes.
    struct size_case {
        const char* name;
        std::string old_config;
        std::string new_config;
        int more; // clusters the new file takes more than the old
    };
    std::string lf_lines;
    std::string crlf_lines;
    for (int i = 0; i < 700; ++i) {
        lf_lines += "x\n";
        crlf_lines += "X\r\n";
    }
    const size_case sizes[] = {
        {"one cluster more", "files=5\r\n" + std::string(1525, 'x') + "\r\n",
         "FILES=15\r\n" + std::string(1525, 'X') + "\r\n", 1},
        {"as many clusters", "files=5\r\n" + std::string(1200, 'x') + "\r\n",
         "FILES=15\r\n" + std::string(1200, 'X') + "\r\n", 0},
        {"two clusters fewer", "files=20\r\n\x1a" + std::string(1500, 'j'), "FILES=20\r\n", -2},
        {"two clusters more", lf_lines, crlf_lines + "FILES=15\r\n", 2},
    };
    for (const size_case& size : sizes) {
        volume v = with_config("Fat32", size.old_config);
        std::uint64_t count_at = v.drive.fsinfo_offset + fsi_free_count;
        ASSERT_NE(v.drive.fsinfo_offset, 0u);
        std::uint32_t right = get_le(v.image, count_at, 4);
        std::int64_t taken =
            static_cast<std::int64_t>(clusters_for(size.new_config.size(), v.drive.cluster_size)) -
            clusters_for(size.old_config.size(), v.drive.cluster_size);
        ASSERT_EQ(taken, size.more) << size.name;
        struct count_case {
            const char* name;
            std::uint32_t count;
            std::uint32_t after;
            bool lost_clusters_allowed; // fsck.fat then says the count is not known
        };
        const count_case counts[] = {
            {"unknown", fsi_unknown, fsi_unknown, true},
            {"one more than the clusters", v.drive.clusters + 1, fsi_unknown, true},
            {"far more than the clusters", 0x80000000, fsi_unknown, true},
            {"right", right, static_cast<std::uint32_t>(right - taken), false},
        };
        for (const count_case& c : counts) {
            SCOPED_TRACE(std::string(size.name) + ", a count " + c.name);
            std::string before = v.image;
            put_le(&before, count_at, 4, c.count);
            image_platform::load(before);
            EXPECT_EQ(update_config('d'), 0);
            const std::string& after = image_platform::image();
            EXPECT_EQ(get_le(after, count_at, 4), c.after);
            fat_tools::view view = fat_tools::look(after, 0, c.lost_clusters_allowed);
            EXPECT_EQ(view.config, size.new_config);
            EXPECT_EQ(view.complaints, "");
            EXPECT_EQ(view.free_count_unknown, c.after == fsi_unknown);
        }
    }
}

} // namespace
