/*
 * Gives the tests images to work on and an outside opinion of them: strings of bytes go into files
 * of one scratch folder, command-line tools change or read those files, and the results come back
 * as strings. Making an image is slow, so made() caches the result for the process and, if asked,
 * for the whole run. put_image() and changed_image() share a record of what each image file holds,
 * and a tool that changes a file must be followed by changed_image() or that record goes stale.
 * The laid methods run no tool but edit the bytes of an image directly, at offsets the drive's own
 * mount reported.
 */
#include "tests/fat/fat_tools.h"

#include "config_update/config_update.h"
#include "disks.h"
#include "platform/fat/fat_layout.h"
#include "tests/support/image_platform.h"
#include "tests/support/mtools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

namespace fat_tools {
namespace {

// Removes the folder when the one static instance is destroyed, at normal exit. A failed removal
// is ignored, since a destructor has nobody to report it to, and an empty path means no folder was
// made.
struct scratch_folder {
    std::string path;
    ~scratch_folder() {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
};

// A scratch folder, made on first use and removed at the end of the run.
const std::string& scratch() {
    static scratch_folder folder;
    if (folder.path.empty()) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/fat-test-XXXXXX";
        // mkdtemp writes the final name over the six X's in place, so it needs a writable buffer
        // with its own terminator.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr)
            ADD_FAILURE() << "no scratch folder";
        folder.path = name.data();
    }
    return folder.path;
}

std::string image_path(const std::string& name) {
    return scratch() + "/" + name;
}

// A command line of the tests' own, through the shell on purpose: its
// standard output and error together, its status in *status.
std::string shell(const std::string& command, int* status = nullptr) {
    mtools::result done = mtools::run({"/bin/sh", "-c", command}, true);
    if (status != nullptr)
        *status = done.status;
    return done.output;
}

// What each image file of the scratch folder holds, so that putting
// another image there writes only the blocks that differ.
std::map<std::string, std::string>& image_files() {
    static std::map<std::string, std::string> files;
    return files;
}

// Relies on image_files() matching the file on disk. On first use the record is an empty string,
// so an image with any bytes is written whole; after that, images of equal size cost only their
// changed blocks.
void put_image(const std::string& path, const std::string& image) {
    std::string& held = image_files()[path];
    if (held.size() != image.size()) {
        write_file(path, image);
        held = image;
        return;
    }
    // Opening for both in and out keeps the bytes already there; out alone would truncate the file
    // and lose the blocks skipped below.
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    const std::size_t block = 65536;
    for (std::size_t at = 0; at < image.size(); at += block) {
        // The last block may be short: an image of 150000 bytes is compared as 65536, 65536 and
        // 18928 bytes.
        std::size_t length = std::min(block, image.size() - at);
        if (image.compare(at, length, held, at, length) == 0)
            continue;
        out.seekp(static_cast<std::streamoff>(at));
        out.write(image.data() + at, static_cast<std::streamsize>(length));
    }
    held = image;
}

// The image file after a tool changed it.
std::string changed_image(const std::string& path) {
    // Reads the file back whole, because a tool may have written anywhere in it, and renews the
    // record so that the next put_image() compares against what is really there.
    std::string image = read_file(path);
    image_files()[path] = image;
    return image;
}

// The volume at that offset of an image file, as the shell gives it to
// mtools.
std::string quoted_volume(const std::string& path, std::uint64_t offset) {
    // The single quotes keep the shell from splitting or expanding the path.
    return "'" + mtools::volume_name(path, offset) + "'";
}

// The bytes are the whole image, partition table included where there is one; the offset says
// where its FAT volume starts.
struct made_image {
    std::string bytes;
    std::uint64_t offset;
};

// Puts the file in place whole, by a rename, for other processes to read.
void share_file(const std::string& path, const std::string& bytes) {
    // The process id in the name keeps two processes that share the same file from writing into
    // one another's part. The part lies in the same folder as its target, so the rename stays
    // within one file system.
    std::string part = path + "." + std::to_string(getpid());
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the last bytes, so a full disk shows up in fail() before the file is put
    // under its shared name.
    out.close();
    std::error_code failed;
    if (out.fail())
        failed = std::make_error_code(std::errc::io_error);
    else
        std::filesystem::rename(part, path, failed);
    EXPECT_FALSE(failed) << path << ": " << failed.message();
}

// The image of a kind as disks.py made it, and its extent as disks.py
// printed it ("OFFSET LENGTH"): made once a process, or once a test run
// where BOOTMEND_FAT_KINDS names a folder the run's processes share
// (ctest empties it before the FAT tests).
const made_image& made(const image_kind& kind) {
    // References into a std::map stay valid while other kinds are added, which lets callers keep
    // the one returned.
    static std::map<std::string, made_image> kinds;
    auto found = kinds.find(kind.id);
    if (found != kinds.end())
        return found->second;
    const char* folder = std::getenv("BOOTMEND_FAT_KINDS");
    std::string shared = folder != nullptr && folder[0] != '\0' ? folder : "";
    std::string kept = shared + "/" + kind.id;
    made_image image = {"", 0};
    // The extent is put in place after the image.
    std::string extent = shared.empty() ? "" : read_file(kept + ".extent");
    // A non-empty extent is the sign that the shared image is complete, because the extent is
    // written last. read_file() gives "" for a missing file, so a kind not yet shared is made
    // here. Two processes may both find it missing and both make it; each then puts whole files in
    // place.
    if (!extent.empty()) {
        image.bytes = read_file(kept + ".img");
    } else {
        std::string path = image_path("made.img");
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        mtools::result done = mtools::run({disks_python, disks_py, "make", kind.id, path}, true);
        EXPECT_EQ(done.status, 0) << kind.id << ": " << done.output;
        extent = done.output;
        image.bytes = read_file(path);
        // Only a successful make is shared, so that other processes do not take up a broken image.
        // Within this process a failed one is still cached, and is not tried again.
        if (done.status == 0 && !shared.empty()) {
            std::filesystem::create_directories(shared, ignored);
            share_file(kept + ".img", image.bytes);
            share_file(kept + ".extent", extent);
        }
    }
    // Takes the first number and leaves the length unread: "1048576 33554432" gives 1048576. Text
    // that does not start with a number, such as an error message, gives 0.
    std::istringstream(extent) >> image.offset;
    return kinds[kind.id] = image;
}

} // namespace

// The kinds by id of disks.py, in this order (the hostile cases take some
// by their place).
const image_kind image_kinds[] = {
    {"Floppy360K"}, {"Floppy144M"},       {"Sectors1024"}, {"Sectors2048"},
    {"Fat16"},      {"Fat16Sectors4096"}, {"Fat32"},       {"Partitioned"},
};
const std::size_t image_kind_count = sizeof image_kinds / sizeof image_kinds[0];

const image_kind& kind_named(const std::string& id) {
    for (std::size_t i = 0; i < image_kind_count; ++i)
        if (id == image_kinds[i].id)
            return image_kinds[i];
    // Any other kind disks.py lists, its id kept for as long as the tests run.
    static std::map<std::string, std::pair<std::string, image_kind>> others;
    auto known = others.find(id);
    if (known != others.end())
        return known->second.second;
    std::istringstream listed(kinds_listed);
    for (std::string line; std::getline(listed, line);) {
        // The space after the id makes the match exact: looking for "Fat16" must not stop at a
        // line for "Fat16Sectors4096".
        if (line.compare(0, id.size() + 1, id + " ") != 0)
            continue;
        // The id is stored first and the kind then points into that stored string. Map entries do
        // not move when others are added, so both the pointer and the reference returned stay
        // good.
        auto& kept = others[id];
        kept.first = id;
        kept.second = image_kind{kept.first.c_str()};
        return kept.second;
    }
    ADD_FAILURE() << "no image kind " << id;
    // A reference has to refer to something, so the caller goes on with a real kind while the test
    // is already marked as failed.
    return image_kinds[0];
}

// GoogleTest finds this by its name and the namespace of image_kind. The table is filled on first
// use, with the first word of a listed line as the id and the rest, spaces included, as the name;
// an id not listed is printed as it is.
void PrintTo(const image_kind& kind, std::ostream* out) {
    static std::map<std::string, std::string> names;
    if (names.empty()) {
        std::istringstream listed(kinds_listed);
        std::string id;
        std::string name;
        while (listed >> id && std::getline(listed >> std::ws, name))
            names[id] = name;
    }
    auto found = names.find(kind.id);
    *out << (found != names.end() ? found->second : kind.id);
}

std::vector<std::string> missing_tools() {
    std::vector<std::string> wanted = mtools::tools;
    wanted.insert(wanted.end(), {"mkfs.fat", "fsck.fat", "sfdisk"});
    return mtools::missing(wanted);
}

// A file that is missing, unreadable or empty gives "" in each case, with no test failure. made()
// depends on this to probe for a shared extent.
std::string read_file(const std::string& path) {
    std::string bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return bytes;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        long size = std::ftell(file);
        if (size > 0 && std::fseek(file, 0, SEEK_SET) == 0) {
            bytes.resize(static_cast<std::size_t>(size));
            // The inner call reads into the string at its full size; the outer resize then cuts it
            // to the bytes really read.
            bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
        }
    }
    (void)std::fclose(file);
    return bytes;
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string make_image(const image_kind& kind) {
    return made(kind).bytes;
}

std::uint64_t volume_offset(const image_kind& kind) {
    return made(kind).offset;
}

// Works on put.img: the files go in first, in order, then the command more runs on the same
// volume. A failing tool marks the test as failed, but the image is still read back and returned.
std::string with_files(const std::string& image, std::uint64_t offset,
                       const std::vector<put_file>& files, const std::string& more) {
    std::string path = image_path("put.img");
    put_image(path, image);
    int index = 0;
    for (const put_file& file : files) {
        // The host files get plain numbered names, so the name and its case in the image come only
        // from the "::" target.
        std::string source = image_path("put." + std::to_string(index++));
        write_file(source, file.bytes);
        mtools::result done = mtools::run(
            {"mcopy", "-o", "-i", mtools::volume_name(path, offset), source, "::" + file.name},
            true);
        EXPECT_EQ(done.status, 0) << file.name << ": " << done.output;
    }
    if (!more.empty()) {
        std::string command = more;
        // Replaces each "$IMG" in turn, searching from the start again. The volume's own name must
        // therefore not contain "$IMG", or the loop would never end.
        for (std::size_t at; (at = command.find("$IMG")) != std::string::npos;)
            command.replace(at, 4, quoted_volume(path, offset));
        int status = 0;
        std::string output = shell(command, &status);
        EXPECT_EQ(status, 0) << command << ": " << output;
    }
    // mcopy and the shell command wrote to the file without the record knowing, so the result must
    // come through changed_image().
    return changed_image(path);
}

std::string mtools(const std::string& command, const std::string& image, std::uint64_t offset,
                   const std::string& names, int* status) {
    // Shares look.img with look(). The command should only read: the record keeps the image as it
    // was passed in, and a later put_image() would not notice bytes a command had changed.
    std::string path = image_path("look.img");
    put_image(path, image);
    return shell(command + " -i " + quoted_volume(path, offset) + " " + names, status);
}

namespace {

// The names of an mdir -a listing, as view::names has them.
std::vector<std::string> names_listed(const std::string& listing) {
    std::istringstream lines(listing);
    std::vector<std::string> names;
    std::string line;
    // Entry lines are told by their columns: a name from column 0, a space at 8, the extension at
    // 9 to 11. The length test comes first so that the indexing and the substr calls stay inside
    // the line.
    while (std::getline(lines, line)) {
        // "CONFIG   SYS      9 2024-05-17  12:34  Long Name"
        if (line.size() < 13 || line[0] == ' ' || line[8] != ' ' ||
            line.rfind("Directory for", 0) == 0)
            continue;
        std::string base = line.substr(0, 8);
        std::string extension = line.substr(9, 3);
        // For a field of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
        // field is erased.
        base.erase(base.find_last_not_of(' ') + 1);
        extension.erase(extension.find_last_not_of(' ') + 1);
        std::string name = base;
        if (!extension.empty())
            name += "." + extension;
        // Done before the long name is added, which keeps its own case.
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        // The long name starts five characters after the colon of the time, past two digits and
        // two spaces. The sample line above thus becomes "CONFIG.SYS (Long Name)"; a line that
        // ends with the time has no long name.
        std::size_t time = line.find(':', 13);
        if (time != std::string::npos && time + 5 < line.size())
            name += " (" + line.substr(time + 5) + ")";
        names.push_back(name);
    }
    // Sorting makes the result independent of the order of the entries in the folder.
    std::sort(names.begin(), names.end());
    return names;
}

// The number that follows prefix at the start of line, if it does.
bool number_after(const std::string& line, const std::string& prefix, unsigned long* number) {
    // Demands a digit right after the prefix, since strtoul would give 0 for plain text. *number
    // is left alone unless the line matches.
    if (line.rfind(prefix, 0) != 0 || line.size() == prefix.size() ||
        std::isdigit(static_cast<unsigned char>(line[prefix.size()])) == 0)
        return false;
    *number = std::strtoul(line.c_str() + prefix.size(), nullptr, 10);
    return true;
}

// Whether an fsck.fat -n report on volume finds only what a cut-off DOS
// leaves.
bool only_lost_clusters(const std::string& report, const std::string& volume) {
    // Each line must be known as harmless or as a trace of lost clusters; a single unknown line
    // makes the report a real complaint.
    std::istringstream lines(report);
    std::string line;
    unsigned long reclaimed = 0;
    unsigned long counted = 0;
    unsigned long really = 0;
    bool count_wrong = false;
    while (std::getline(lines, line)) {
        bool harmless = line.empty() || line.rfind("fsck.fat ", 0) == 0 ||
                        line.rfind(volume + ":", 0) == 0 ||
                        line == "Leaving filesystem unchanged." || line == "  Auto-correcting.";
        bool lost = line == "FATs differ but appear to be intact." ||
                    line == "  Using first FAT." ||
                    line.rfind("Free cluster summary uninitialized", 0) == 0 ||
                    number_after(line, "Reclaimed ", &reclaimed);
        // A free count right for the FAT as it was left, lost clusters and
        // all.
        const std::string wrong = "Free cluster summary wrong (";
        // The line holds two numbers: the count FSInfo has, straight after the bracket, and the
        // one fsck.fat arrived at, after "really ". If the second cannot be read, the report is
        // not excused.
        if (number_after(line, wrong, &counted)) {
            std::size_t really_at = line.find("really ");
            if (really_at == std::string::npos ||
                !number_after(line.substr(really_at), "really ", &really))
                return false;
            lost = count_wrong = true;
        }
        if (!harmless && !lost)
            return false;
    }
    // A wrong free count is excused only if the lost clusters explain all of it: 100 counted and 3
    // reclaimed pass against really 103, but not against 104.
    return !count_wrong || counted + reclaimed == really;
}

} // namespace

// Reads config.sys, config.tmp and the folder through mtools, then has fsck.fat judge the same
// bytes. The tools used here only read, so one copy in look.img serves them all.
view look(const std::string& image, std::uint64_t offset, bool lost_clusters_allowed) {
    view seen;
    std::string path = image_path("look.img");
    put_image(path, image);
    std::string in = mtools::volume_name(path, offset);
    mtools::result config = mtools::run({"mtype", "-i", in, "::CONFIG.SYS"});
    // The status decides, not the text, so an empty file gives "" and a missing one "(none)".
    seen.config = config.status == 0 ? config.output : "(none)";
    mtools::result temp = mtools::run({"mtype", "-i", in, "::CONFIG.TMP"});
    seen.temp = temp.status == 0 ? temp.output : "(none)";
    seen.names = names_listed(mtools::run({"mdir", "-a", "-i", in, "::"}, true).output);

    // fsck.fat expects the volume at the start of its file, so a volume inside a partitioned image
    // is copied out to a file of its own.
    std::string volume = path;
    if (offset != 0) {
        volume = image_path("volume.img");
        put_image(volume, image.substr(offset));
    }
    mtools::result checked = mtools::run({"fsck.fat", "-n", volume}, true);
    const std::string& report = checked.output;
    seen.free_count_unknown =
        report.find("Free cluster summary uninitialized") != std::string::npos;
    // A status other than 0 counts as a complaint unless the caller allows lost clusters and the
    // report holds nothing worse.
    if (checked.status != 0 && !(lost_clusters_allowed && only_lost_clusters(report, volume)))
        seen.complaints = report;
    return seen;
}

// On FAT32 the root is an ordinary cluster, and cluster 2 is the first in the data area: with
// clusters of 4096 bytes, root cluster 5 lies 3 * 4096 = 12288 bytes past data_offset. Otherwise
// the root has its own fixed place. stored must be exactly dir_name_size characters, padding
// included, or nothing compares equal. When nothing matches the test fails, and the root's offset
// is returned so that callers still index inside the image.
std::size_t laid::entry(const char* stored) const {
    std::size_t root = drive.fat_bits == 32
                           ? drive.data_offset + static_cast<std::size_t>(drive.root_cluster - 2) *
                                                     drive.cluster_size
                           : drive.root_offset;
    for (std::size_t at = root; at < root + drive.cluster_size; at += dir_entry_size)
        if (image.compare(at, dir_name_size, stored) == 0)
            return at;
    ADD_FAILURE() << "no entry " << stored;
    return root;
}

// Joins the two separate halves of the cluster number, low byte first: low half 05 00 and high
// half 01 00 give 0x00010005. Going through unsigned char keeps bytes from 0x80 up from being
// sign-extended.
std::uint32_t laid::first(const char* stored) const {
    std::size_t at = entry(stored);
    auto byte = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(image[at + i]));
    };
    return byte(dir_fst_clus_lo) | byte(dir_fst_clus_lo + 1) << 8 | byte(dir_fst_clus_hi) << 16 |
           byte(dir_fst_clus_hi + 1) << 24;
}

// Writes both halves whatever the FAT type and does not check the cluster, so a test can store a
// number outside the volume.
void laid::set_first(const char* stored, std::uint32_t cluster) {
    std::size_t at = entry(stored);
    image[at + dir_fst_clus_lo] = static_cast<char>(cluster);
    image[at + dir_fst_clus_lo + 1] = static_cast<char>(cluster >> 8);
    image[at + dir_fst_clus_hi] = static_cast<char>(cluster >> 16);
    image[at + dir_fst_clus_hi + 1] = static_cast<char>(cluster >> 24);
}

// Changes only the size field, low byte first. The cluster chain stays as it was, so size and
// chain may be made to disagree.
void laid::set_size(const char* stored, std::uint32_t size) {
    std::size_t at = entry(stored) + dir_file_size;
    for (int i = 0; i < 4; ++i)
        image[at + static_cast<std::size_t>(i)] = static_cast<char>(size >> (8 * i));
}

// to must also be exactly dir_name_size characters: a shorter or longer one would change the
// image's length and shift everything after it. The entry is found only under its new name from
// then on, and a long name before it no longer has the right checksum until set_long_name() is
// called.
void laid::rename(const char* stored, const char* to) {
    image.replace(entry(stored), dir_name_size, to);
}

void laid::set_attributes(const char* stored, unsigned attributes) {
    image[entry(stored) + dir_attr] = static_cast<char>(attributes);
}

void laid::set_long_name(const char* stored, const char* name) {
    std::size_t at = entry(stored);
    std::size_t part = at - dir_entry_size;
    // The slot before the entry must already be a long-name part; nothing is inserted, as that
    // would mean moving other entries.
    if ((static_cast<unsigned char>(image[part + ldir_attr]) & am_mask) != am_lfn) {
        ADD_FAILURE() << stored << " has no long name to change";
        return;
    }
    // The checksum ties the long name to the short one: rotate the sum right by one bit, then add
    // the next byte, modulo 256. For a name starting "CO" it is 0x43 after the first byte, then
    // 0x80 + 0x21 + 0x4f = 0xf0.
    unsigned char sum = 0;
    for (std::size_t i = 0; i < dir_name_size; ++i)
        sum = static_cast<unsigned char>(((sum & 1) << 7) + (sum >> 1) +
                                         static_cast<unsigned char>(image[at + i]));
    // Part number 1, also flagged as the last, so the long name consists of this part alone.
    image[part + ldir_ord] = static_cast<char>(ldir_last | 1);
    image[part + ldir_chksum] = static_cast<char>(sum);
    std::size_t length = std::char_traits<char>::length(name);
    std::size_t next = 0;
    for (const ldir_field& field : ldir_name_fields) {
        for (std::size_t i = 0; i < field.chars; ++i, ++next) {
            // Characters are stored as 16 bits, low byte first. One zero ends the name and 0xffff
            // fills the rest; a name that fills the part exactly has no zero.
            unsigned c = next < length    ? static_cast<unsigned char>(name[next])
                         : next == length ? 0
                                          : 0xffff;
            image[part + field.offset + 2 * i] = static_cast<char>(c);
            image[part + field.offset + 2 * i + 1] = static_cast<char>(c >> 8);
        }
    }
}

std::uint32_t laid::fat(std::uint32_t cluster) const {
    const auto* p = reinterpret_cast<const unsigned char*>(image.data()) + drive.fat_offset[0];
    auto byte = [p](std::size_t at) -> std::uint32_t { return p[at]; };
    if (drive.fat_bits == 12) {
        // Two 12-bit entries share three bytes. With bytes 3 to 5 holding 34 12 ab, cluster 2
        // reads 0x1234 and keeps the low 12 bits, 0x234; cluster 3 reads 0xab12 and keeps the high
        // 12 bits, 0xab1.
        std::uint32_t both = byte(cluster + cluster / 2) | byte(cluster + cluster / 2 + 1) << 8;
        return (cluster & 1) != 0 ? both >> 4 : both & 0xfff;
    }
    std::size_t at = std::size_t{drive.fat_bits == 16 ? 2u : 4u} * cluster;
    if (drive.fat_bits == 16)
        return byte(at) | byte(at + 1) << 8;
    // Only 28 bits of a FAT32 entry are the cluster number; the top four are reserved and masked
    // off.
    return (byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16 | byte(at + 3) << 24) & 0x0fffffff;
}

void laid::set_fat(std::uint32_t cluster, std::uint32_t value) {
    for (int copy = 0; copy < drive.fat_copies; ++copy) {
        std::size_t table = drive.fat_offset[copy];
        if (drive.fat_bits == 12) {
            std::size_t at = table + cluster + cluster / 2;
            unsigned both = static_cast<unsigned>(static_cast<unsigned char>(image[at + 1])) << 8 |
                            static_cast<unsigned char>(image[at]);
            // Keeps the four bits that belong to the neighbouring entry: setting cluster 3 to
            // 0xfff over 0xab12 gives 0xfff2. value must fit in 12 bits, since nothing masks it
            // and an even cluster's extra bits would run into its neighbour.
            both = (cluster & 1) != 0 ? (both & 0x000f) | (value << 4) : (both & 0xf000) | value;
            image[at] = static_cast<char>(both);
            image[at + 1] = static_cast<char>(both >> 8);
            continue;
        }
        std::size_t width = drive.fat_bits == 16 ? 2 : 4;
        for (std::size_t i = 0; i < width; ++i)
            image[table + width * cluster + i] = static_cast<char>(value >> (8 * i));
    }
}

// Comparing the image as well as the count of writes shows that the refusal left every byte as it
// was.
void expect_refused(const laid& image, const std::string& output) {
    image_platform::load(image.image);
    EXPECT_EQ(update_config('d'), 1);
    EXPECT_EQ(image_platform::console_output(), output);
    EXPECT_EQ(image_platform::writes().size(), 0u);
    EXPECT_EQ(image_platform::image(), image.image);
    EXPECT_EQ(image_platform::outside_requests(), 0);
}

laid lay(const std::string& kind, const std::vector<put_file>& files, const std::string& more) {
    laid made;
    // Offset 0 means the kind must be one without partitions, its volume at the very start of the
    // image.
    made.image = with_files(make_image(kind_named(kind)), 0, files, more);
    image_platform::load(made.image);
    // The geometry comes from the drive's own mount, so the image must be loaded first and must
    // still be one the drive accepts; tests damage it only afterwards.
    EXPECT_EQ(image_platform::mount(), fat_opened);
    made.drive = image_platform::geometry();
    return made;
}

std::string changed_outside(const std::string& before, const std::string& after,
                            std::uint64_t offset) {
    std::string regions = disks_py;
    // regions.py is looked for beside disks.py: everything after the last slash is replaced, or
    // the whole string if there is no slash.
    regions.replace(regions.rfind('/') + 1, std::string::npos, "regions.py");
    std::string before_path = image_path("before.img");
    std::string after_path = image_path("after.img");
    put_image(before_path, before);
    put_image(after_path, after);
    mtools::result found =
        mtools::run({disks_python, regions, before_path, after_path, std::to_string(offset)}, true);
    // The status is added to the text so that a failure gives a non-empty result even if the
    // script printed nothing.
    return found.status == 0 ? "" : found.output + "(status " + std::to_string(found.status) + ")";
}

} // namespace fat_tools
