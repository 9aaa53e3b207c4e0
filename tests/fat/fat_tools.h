// The independent view of a FAT image: images made by disks.py (mkfs.fat
// and mformat), read back with mtools and judged by fsck.fat, all through a
// scratch folder of the test's own.
#ifndef BOOTMEND_TESTS_FAT_FAT_TOOLS_H
#define BOOTMEND_TESTS_FAT_FAT_TOOLS_H

#include "platform/fat/fat_volume.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace fat_tools {

// The tools the tests run that are not on this machine, by name.
std::vector<std::string> missing_tools();

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// An image kind of tests/e2e/support/disks.py, which makes it.
struct image_kind {
    const char* id; // as disks.py and the test's name have it
};

// How a test names the kind: as disks.py does.
void PrintTo(const image_kind& kind, std::ostream* out);

// The kinds every shared case runs on.
extern const image_kind image_kinds[];
extern const std::size_t image_kind_count;

// The kind of that id, of image_kinds or any other disks.py lists; a test
// failure, and the first kind, where none is.
const image_kind& kind_named(const std::string& id);

// A fresh image of that kind (made once, then copied).
std::string make_image(const image_kind& kind);

// The offset of the kind's volume in its image (a partitioned disk's
// active partition), as disks.py made it.
std::uint64_t volume_offset(const image_kind& kind);

// An image with files put in its root by mcopy: name and content, in order.
struct put_file {
    std::string name;
    std::string bytes;
};
std::string with_files(const std::string& image, std::uint64_t offset,
                       const std::vector<put_file>& files, const std::string& more = "");

// Runs an mtools command ("mtype", "mdir -a", ...) on an image, the names
// given after it; returns its output, status in *status.
std::string mtools(const std::string& command, const std::string& image, std::uint64_t offset,
                   const std::string& names, int* status = nullptr);

// The independent view of an image after a run, from one copy of it.
struct view {
    // config.sys as mtype reads it, or "(none)".
    std::string config;
    // config.tmp likewise.
    std::string temp;
    // The names in the root as mdir lists them, upper case, sorted:
    // "CONFIG.SYS", or "CONFIG.SYS (Config.Sys)" where it has a long name.
    std::vector<std::string> names;
    // What fsck.fat -n says about the volume: "" when it finds nothing, or,
    // where lost clusters are allowed, only what a cut-off DOS leaves: lost
    // clusters, FAT copies that differ in them, a free count marked unknown
    // or right but for them; else its report.
    std::string complaints;
    // fsck.fat found FSInfo's free count marked unknown.
    bool free_count_unknown = false;
};
view look(const std::string& image, std::uint64_t offset, bool lost_clusters_allowed = false);

// An image of a volume at its start and where the volume's parts lie, as
// the drive found them, for the changes a test makes by hand to its root
// entries and its FAT.  An entry is named as it is stored: 11 bytes,
// "CONFIG  SYS".
struct laid {
    std::string image;
    fat_geometry drive;

    // The offset of the root entry stored as that name, in the root
    // folder's first cluster (FAT32) or its first cluster's worth.
    std::size_t entry(const char* stored) const;
    std::uint32_t first(const char* stored) const;
    void set_first(const char* stored, std::uint32_t cluster);
    void set_size(const char* stored, std::uint32_t size);
    void rename(const char* stored, const char* to);
    void set_attributes(const char* stored, unsigned attributes);
    // Gives the entry a long name of up to 13 ASCII characters, in the one
    // long-name part that stands before it, with the entry's checksum.
    void set_long_name(const char* stored, const char* name);
    // A cluster's entry of the FAT, as the first copy holds it; set in
    // every copy.
    std::uint32_t fat(std::uint32_t cluster) const;
    void set_fat(std::uint32_t cluster, std::uint32_t value);
};

// Runs the update on the image laid and expects it refused with the lines
// output: status 1, nothing written, nothing asked outside the image.
void expect_refused(const laid& image, const std::string& output);

// A fresh image of the kind with files put in its root by mcopy (and the
// mtools command more run after them), as the drive finds it.
laid lay(const std::string& kind, const std::vector<put_file>& files, const std::string& more = "");

// Where a run on the volume at offset changed bytes it may not, as
// tests/e2e/support/regions.py finds them (anything but the FAT copies,
// FSInfo, and the root entries of CONFIG.SYS and CONFIG.TMP with their
// clusters, before or after): "" for nowhere.
std::string changed_outside(const std::string& before, const std::string& after,
                            std::uint64_t offset);

} // namespace fat_tools

#endif
