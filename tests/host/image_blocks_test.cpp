// Whether the volume an image drive found lies in whole blocks of a block
// device: its sectors and its start.  A partition of a disk whose table
// counts 512-byte sectors may start inside a block of 4096 bytes, where
// each of its sectors would straddle two of the device's blocks and a write
// cut short could leave half a sector; such a volume is not to be used.
#include "platform/host/drive_lines.h"
#include "platform/image/image_kind.h"
#include "platform/linux/linux_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

const std::uint32_t volume_sector = 4096;
const std::uint32_t volume_sectors = 100;

void put(std::string* image, std::size_t at, int width, std::uint32_t value) {
    for (int i = 0; i < width; ++i)
        (*image)[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}

// A disk of one active FAT12 partition at start (in 512-byte sectors): a
// volume of 100 sectors of 4096 bytes, one reserved, two FATs of one
// sector and a root folder of one.
std::string disk_with_partition_at(std::uint32_t start) {
    std::uint64_t offset = static_cast<std::uint64_t>(start) * 512;
    std::string image(offset + std::uint64_t{volume_sectors} * volume_sector, '\0');
    std::size_t entry = 446;
    put(&image, entry, 1, 0x80);
    put(&image, entry + 4, 1, 0x01);
    put(&image, entry + 8, 4, start);
    put(&image, entry + 12, 4, volume_sectors * volume_sector / 512);
    put(&image, 510, 2, 0xaa55);
    std::size_t boot = offset;
    put(&image, boot, 3, 0x903ceb);
    put(&image, boot + 11, 2, volume_sector);
    put(&image, boot + 13, 1, 1);   // sectors a cluster
    put(&image, boot + 14, 2, 1);   // reserved
    put(&image, boot + 16, 1, 2);   // FATs
    put(&image, boot + 17, 2, 128); // root entries: one sector
    put(&image, boot + 19, 2, volume_sectors);
    put(&image, boot + 21, 1, 0xf8);
    put(&image, boot + 22, 2, 1); // sectors a FAT
    put(&image, boot + 28, 4, start);
    put(&image, boot + 510, 2, 0xaa55);
    for (std::uint32_t fat = 1; fat <= 2; ++fat)
        put(&image, boot + std::size_t{fat} * volume_sector, 3, 0xfffff8);
    return image;
}

// The disk as a file of its own in memory, or -1.
int memory_file(const std::string& bytes) {
    int fd = memfd_create("disk", MFD_CLOEXEC);
    if (fd >= 0 && write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(ImageBlocks, AVolumeLiesInWholeBlocksOnlyWhereItStartsAtOne) {
    struct {
        const char* name;
        std::uint32_t start;
        std::uint32_t block;
        bool in_blocks;
    } const cases[] = {
        {"at 1 MiB, blocks of 512", 2048, 512, true},
        {"at 1 MiB, blocks of 4096", 2048, 4096, true},
        {"at 1 MiB, blocks of 8192, larger than its sectors", 2048, 8192, false},
        {"one 512-byte sector past 1 MiB, blocks of 512", 2049, 512, true},
        {"one 512-byte sector past 1 MiB, blocks of 4096", 2049, 4096, false},
        {"two 512-byte sectors past 1 MiB, blocks of 1024", 2050, 1024, true},
        {"two 512-byte sectors past 1 MiB, blocks of 2048", 2050, 2048, false},
        {"at sector 63, blocks of 4096", 63, 4096, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = memory_file(disk_with_partition_at(c.start));
        ASSERT_GE(fd, 0);
        drive* opened = nullptr;
        // As the Linux image drive opens the file; the drive closes it at
        // its end.
        ASSERT_EQ(open_fat_over('D', fd, 0, &opened), drive_fine);
        EXPECT_EQ(image_volume_in_blocks(as_kind<image_drive>(opened), c.block), c.in_blocks);
        opened->ops->end(opened);
    }
}

} // namespace
