/*
 * Judges a run by comparing the image before it with the image after it. forbidden opens the
 * earlier image as a drive through reading, whose callbacks serve bytes from a string, and takes
 * the geometry from it. changes_allowed then walks the root folder and the first FAT of that image
 * to build a map of writable bytes and two lists of places with narrower rules. The map admits
 * whole FAT copies and the first byte of long-name parts, so forbidden has to check both lists
 * after the byte pass.
 */
#include "tests/support/image_changes.h"

#include "platform/fat/fat_layout.h"
#include "platform/fat/fat_volume.h"
#include "tests/support/image_platform.h"
#include "tests/support/reference_model.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace image_changes {
namespace {

// Counts over every image read through read_at; nothing here sets it back to zero.
int outside = 0;

int read_at(void* context, std::uint64_t offset, void* buffer, std::size_t size) {
    const std::string& image = *static_cast<const std::string*>(context);
    // Compares by subtraction, since offset + size could wrap round for a huge offset and pass.
    if (offset > image.size() || size > image.size() - offset) {
        ++outside;
        return -1;
    }
    std::memcpy(buffer, image.data() + offset, size);
    return 0;
}

// Fails each write, which is what lets reading cast away the image's const.
int write_at(void* /*context*/, std::uint64_t /*offset*/, const void* /*buffer*/,
             std::size_t /*size*/) {
    return -1;
}

int flush(void* /*context*/) {
    return 0;
}

std::int64_t size_of(void* context) {
    return static_cast<std::int64_t>(static_cast<const std::string*>(context)->size());
}

// The value of a cluster's entry in the FAT at offset fat of an image.
std::uint32_t fat_value(const std::string& image, const fat_geometry& drive, std::uint64_t fat,
                        std::uint32_t cluster) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(image.data()) + fat;
    auto byte = [p](std::size_t at) -> std::uint32_t { return p[at]; };
    if (drive.fat_bits == 12) {
        // A FAT12 entry takes a byte and a half, so two neighbours share a byte. Cluster 4 is the
        // low 12 bits of bytes 6 and 7, cluster 5 the high 12 bits of bytes 7 and 8.
        std::uint32_t pair = byte(cluster + cluster / 2) | byte(cluster + cluster / 2 + 1) << 8;
        return (cluster & 1) != 0 ? pair >> 4 : pair & 0xfff;
    }
    std::size_t at = (drive.fat_bits == 16 ? 2 : 4) * static_cast<std::size_t>(cluster);
    if (drive.fat_bits == 16)
        return byte(at) | byte(at + 1) << 8;
    // The top four bits of a FAT32 entry are reserved and not part of its value.
    return (byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16 | byte(at + 3) << 24) & 0x0fffffff;
}

// What a run on an image may change, found on the image before it.
struct allowed_changes {
    std::vector<bool> byte;            // of the image
    std::vector<std::uint32_t> others; // clusters that other chains hold
    std::vector<std::uint64_t> long_name_parts;
};

// Data clusters are numbered from 2, so a drive of 100 has 2 to 101. Free, bad and end-of-chain
// values fall outside and end a walk.
bool is_cluster(const fat_geometry& drive, std::uint32_t value) {
    return value >= 2 && value <= drive.clusters + 1;
}

// Marks the clusters of the chain from first as held, up to its end or a
// loop; a cluster it runs into that the FAT holds as free is held too.
void hold_chain(const std::string& image, const fat_geometry& drive, std::uint32_t first,
                std::vector<bool>* held) {
    // held is both the result and the loop guard: reaching a cluster already marked, by this chain
    // or an earlier one, means the rest is marked too.
    for (std::uint32_t cluster = first; is_cluster(drive, cluster) && !(*held)[cluster];) {
        (*held)[cluster] = true;
        cluster = fat_value(image, drive, drive.fat_offset[0], cluster);
    }
}

// Clips at the end of the image, so a region that runs past it cannot index beyond the map.
void allow(allowed_changes* allowed, std::uint64_t offset, std::uint64_t size) {
    for (std::uint64_t i = 0; i < size && offset + i < allowed->byte.size(); ++i)
        allowed->byte[offset + i] = true;
}

bool is_own(const unsigned char* entry) {
    // A long-name part carries the volume bit as well, so it is turned away here before its bytes
    // are read as a short name.
    if ((entry[dir_attr] & (am_dir | am_vol)) != 0)
        return false;
    char name[12];
    for (int i = 0; i < static_cast<int>(dir_name_size); ++i)
        name[i] = reference::upper(static_cast<char>(entry[i]));
    name[11] = '\0';
    return std::strcmp(name, "CONFIG  SYS") == 0 || std::strcmp(name, "CONFIG  TMP") == 0;
}

// Where the root folder's entries lie, in the order of the folder.
std::vector<std::uint64_t> root_entries(const std::string& image, const fat_geometry& drive) {
    std::vector<std::uint64_t> entries;
    if (drive.fat_bits != 32) {
        for (std::uint32_t i = 0; i < drive.root_entries; ++i)
            entries.push_back(drive.root_offset + std::uint64_t{dir_entry_size} * i);
        return entries;
    }
    // A damaged root chain may loop; each cluster is taken once.
    std::vector<bool> walked(drive.clusters + 2, false);
    for (std::uint32_t c = drive.root_cluster; is_cluster(drive, c) && !walked[c];
         c = fat_value(image, drive, drive.fat_offset[0], c)) {
        walked[c] = true;
        std::uint64_t at =
            drive.data_offset + static_cast<std::uint64_t>(c - 2) * drive.cluster_size;
        for (std::uint32_t i = 0; i < drive.cluster_size; i += dir_entry_size)
            entries.push_back(at + i);
    }
    return entries;
}

allowed_changes changes_allowed(const std::string& image, const fat_geometry& drive) {
    allowed_changes allowed;
    allowed.byte.assign(image.size(), false);
    std::vector<bool> held(drive.clusters + 2, false);
    if (drive.fat_bits == 32)
        hold_chain(image, drive, drive.root_cluster, &held);
    bool ended = false;
    for (std::uint64_t at : root_entries(image, drive)) {
        const unsigned char* entry = reinterpret_cast<const unsigned char*>(image.data()) + at;
        // A zero first byte ends the folder: all later entries count as free, whatever stale bytes
        // they hold, and their chains hold nothing.
        ended = ended || entry[0] == 0;
        // The chain of an own entry is not held, so its clusters may be rewritten or freed unless
        // another chain runs into them.
        if (ended || entry[dir_name] == dir_deleted_mark || is_own(entry)) {
            allow(&allowed, at, dir_entry_size);
        } else if ((entry[dir_attr] & am_mask) == am_lfn) {
            allow(&allowed, at, 1);
            allowed.long_name_parts.push_back(at);
        } else {
            auto byte = [entry](std::size_t i) -> std::uint32_t { return entry[i]; };
            // Only FAT32 keeps the upper half of the first cluster here: 1 and 2 give 0x10002. For
            // FAT12 and FAT16 it must not enter the number.
            std::uint32_t high =
                drive.fat_bits == 32 ? byte(dir_fst_clus_hi) | byte(dir_fst_clus_hi + 1) << 8 : 0;
            hold_chain(image, drive,
                       high << 16 | byte(dir_fst_clus_lo) | byte(dir_fst_clus_lo + 1) << 8, &held);
        }
    }
    for (int copy = 0; copy < drive.fat_copies; ++copy)
        allow(&allowed, drive.fat_offset[copy], drive.fat_size);
    // Eight bytes cover two adjacent 32-bit fields, the free count and the next-free hint.
    if (drive.fsinfo_offset != 0)
        allow(&allowed, drive.fsinfo_offset + fsi_free_count, 8);
    for (std::uint32_t cluster = 2; cluster <= drive.clusters + 1; ++cluster) {
        if (held[cluster])
            allowed.others.push_back(cluster);
        else
            allow(&allowed,
                  drive.data_offset + static_cast<std::uint64_t>(cluster - 2) * drive.cluster_size,
                  drive.cluster_size);
    }
    return allowed;
}

} // namespace

// Keeps only the pointer, so the string must outlive the result.
image_io reading(const std::string* image) {
    return {const_cast<std::string*>(image), read_at, write_at, flush, size_of, nullptr};
}

int outside_reads() {
    return outside;
}

std::string forbidden(const std::string& before, const std::string& after) {
    static fat_volume_storage storage;
    fat_volume* volume = fat_volume_in(&storage);
    image_io io = reading(&before);
    // Comes first because the passes below index after with offsets found in before.
    if (after.size() != before.size())
        return "the image's size changed";
    if (fat_volume_open(volume, &io, image_platform::run_date, image_platform::run_time) !=
        fat_opened)
        return after == before ? "" : "an image that opens no drive changed";
    const fat_geometry drive = fat_geometry_of(volume);
    allowed_changes allowed = changes_allowed(before, drive);
    for (std::size_t i = 0; i < before.size(); ++i)
        if (before[i] != after[i] && !allowed.byte[i])
            return "byte " + std::to_string(i) + " changed";
    for (std::uint64_t at : allowed.long_name_parts)
        if (after[at] != before[at] && static_cast<unsigned char>(after[at]) != dir_deleted_mark)
            return "the long-name part at " + std::to_string(at) + " changed";
    for (std::uint32_t cluster : allowed.others) {
        std::uint32_t first = fat_value(before, drive, drive.fat_offset[0], cluster);
        if (fat_value(after, drive, drive.fat_offset[0], cluster) != first)
            return "the FAT entry of cluster " + std::to_string(cluster) + ", another's, changed";
        // If the first copy had 7 and this one 0 before the run, 0 and 7 both pass afterwards and
        // 9 is reported.
        for (int copy = 1; copy < drive.fat_copies; ++copy) {
            std::uint32_t now = fat_value(after, drive, drive.fat_offset[copy], cluster);
            if (now != first && now != fat_value(before, drive, drive.fat_offset[copy], cluster))
                return "FAT copy " + std::to_string(copy) + "'s entry of cluster " +
                       std::to_string(cluster) + ", another's, changed";
        }
    }
    return "";
}

} // namespace image_changes
