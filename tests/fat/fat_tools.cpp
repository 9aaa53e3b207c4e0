#include "tests/fat/fat_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fat_tools {
namespace {

const char* const tools[] = {"mkfs.fat", "fsck.fat", "mformat", "mcopy",
                             "mtype",    "mdir",     "mattrib", "mmd"};

struct scratch_folder {
    std::string path;
    ~scratch_folder() {
        if (!path.empty())
            run("rm -rf '" + path + "'");
    }
};

std::string image_path(const std::string& name) {
    return scratch() + "/" + name;
}

// What each image file of the scratch folder holds, so that putting
// another image there writes only the blocks that differ.
std::map<std::string, std::string>& image_files() {
    static std::map<std::string, std::string> files;
    return files;
}

void put_image(const std::string& path, const std::string& image) {
    std::string& held = image_files()[path];
    if (held.size() != image.size()) {
        write_file(path, image);
        held = image;
        return;
    }
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    const std::size_t block = 65536;
    for (std::size_t at = 0; at < image.size(); at += block) {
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
    std::string image = read_file(path);
    image_files()[path] = image;
    return image;
}

// mtools' name for an image at an offset.
std::string mtools_image(const std::string& path, std::uint64_t offset) {
    return offset == 0 ? "'" + path + "'" : "'" + path + "@@" + std::to_string(offset) + "'";
}

} // namespace

// The partitioned disk: 12 MiB, a Linux partition first, then a FAT16
// partition marked active at 2 MiB, then an inactive FAT12 one at 10 MiB.
// The volumes are made apart and copied in.
const image_kind image_kinds[] = {
    {"Floppy360K", "FAT12 360K floppy", "mformat -C -f 360 -i $IMG ::", 0},
    {"Floppy144M", "FAT12 1.44M floppy", "mkfs.fat -C $IMG 1440", 0},
    {"Sectors1024", "FAT12 1024-byte sectors", "mkfs.fat -C -S 1024 $IMG 1440", 0},
    {"Sectors2048", "FAT12 2048-byte sectors", "mkfs.fat -C -S 2048 -r 256 $IMG 2880", 0},
    {"Fat16", "FAT16 16 MiB", "mkfs.fat -C -F 16 $IMG 16384", 0},
    {"Fat16Sectors4096", "FAT16 4096-byte sectors", "mkfs.fat -C -F 16 -S 4096 -s 1 $IMG 18432", 0},
    {"Fat32", "FAT32 34 MiB", "mkfs.fat -C -F 32 -s 1 $IMG 34816", 0},
    {"Partitioned", "partitioned disk, second partition active",
     "truncate -s 12M $IMG && mkfs.fat -C -F 16 -s 1 -h 4096 $IMG.p2 8192 && "
     "mkfs.fat -C -F 12 -h 20480 $IMG.p3 2048 && "
     "dd if=$IMG.p2 of=$IMG bs=1M seek=2 conv=notrunc status=none && "
     "dd if=$IMG.p3 of=$IMG bs=1M seek=10 conv=notrunc status=none && "
     "python3 -c \"import struct,sys; f=open(sys.argv[1],'r+b'); f.seek(446); "
     "[f.write(struct.pack('<B3sB3sII', a, b'\\\\xfe\\\\xff\\\\xff', t, "
     "b'\\\\xfe\\\\xff\\\\xff', s, n)) for a, t, s, n in "
     "((0, 0x83, 2048, 2048), (0x80, 6, 4096, 16384), (0, 1, 20480, 4096))]; "
     "f.seek(510); f.write(b'\\\\x55\\\\xaa')\" $IMG && rm $IMG.p2 $IMG.p3",
     2u << 20},
};
const std::size_t image_kind_count = sizeof image_kinds / sizeof image_kinds[0];

const image_kind& kind_named(const std::string& id) {
    for (std::size_t i = 0; i < image_kind_count; ++i)
        if (id == image_kinds[i].id)
            return image_kinds[i];
    ADD_FAILURE() << "no image kind " << id;
    return image_kinds[0];
}

void PrintTo(const image_kind& kind, std::ostream* out) {
    *out << kind.name;
}

std::vector<std::string> missing_tools() {
    std::vector<std::string> missing;
    for (const char* tool : tools) {
        int status = 0;
        run(std::string("command -v ") + tool + " >/dev/null", &status);
        if (status != 0)
            missing.emplace_back(tool);
    }
    return missing;
}

const std::string& scratch() {
    static scratch_folder folder;
    if (folder.path.empty()) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/fat-test-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr)
            ADD_FAILURE() << "no scratch folder";
        folder.path = name.data();
    }
    return folder.path;
}

std::string run(const std::string& command, int* status) {
    std::string output;
    std::string shell_line = command + " 2>&1";
    // The tests' own commands, through the shell on purpose.
    FILE* pipe = popen(shell_line.c_str(), "r"); // NOLINT(cert-env33-c)
    if (pipe == nullptr) {
        if (status != nullptr)
            *status = -1;
        return output;
    }
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    int result = pclose(pipe);
    if (status != nullptr)
        *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    return output;
}

std::string read_file(const std::string& path) {
    std::string bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return bytes;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        long size = std::ftell(file);
        if (size > 0 && std::fseek(file, 0, SEEK_SET) == 0) {
            bytes.resize(static_cast<std::size_t>(size));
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
    static std::map<std::string, std::string> made;
    auto found = made.find(kind.name);
    if (found != made.end())
        return found->second;
    std::string path = image_path("made.img");
    std::string command = kind.command;
    for (std::size_t at; (at = command.find("$IMG")) != std::string::npos;)
        command.replace(at, 4, "'" + path + "'");
    int status = 0;
    std::string output = run("rm -f '" + path + "' && " + command, &status);
    EXPECT_EQ(status, 0) << kind.name << ": " << output;
    std::string image = read_file(path);
    made[kind.name] = image;
    return image;
}

std::string with_files(const std::string& image, std::uint64_t offset,
                       const std::vector<put_file>& files, const std::string& more) {
    std::string path = image_path("put.img");
    put_image(path, image);
    int index = 0;
    for (const put_file& file : files) {
        std::string source = image_path("put." + std::to_string(index++));
        write_file(source, file.bytes);
        int status = 0;
        std::string output = run("mcopy -o -i " + mtools_image(path, offset) + " '" + source +
                                     "' '::" + file.name + "'",
                                 &status);
        EXPECT_EQ(status, 0) << file.name << ": " << output;
    }
    if (!more.empty()) {
        std::string command = more;
        for (std::size_t at; (at = command.find("$IMG")) != std::string::npos;)
            command.replace(at, 4, mtools_image(path, offset));
        int status = 0;
        std::string output = run(command, &status);
        EXPECT_EQ(status, 0) << command << ": " << output;
    }
    return changed_image(path);
}

std::string mtools(const std::string& command, const std::string& image, std::uint64_t offset,
                   const std::string& names, int* status) {
    std::string path = image_path("look.img");
    put_image(path, image);
    return run(command + " -i " + mtools_image(path, offset) + " " + names, status);
}

namespace {

// The names of an mdir -a listing, as view::names has them.
std::vector<std::string> names_listed(const std::string& listing) {
    std::istringstream lines(listing);
    std::vector<std::string> names;
    std::string line;
    while (std::getline(lines, line)) {
        // "CONFIG   SYS      9 2024-05-17  12:34  Long Name"
        if (line.size() < 13 || line[0] == ' ' || line[8] != ' ' ||
            line.rfind("Directory for", 0) == 0)
            continue;
        std::string base = line.substr(0, 8);
        std::string extension = line.substr(9, 3);
        base.erase(base.find_last_not_of(' ') + 1);
        extension.erase(extension.find_last_not_of(' ') + 1);
        std::string name = base;
        if (!extension.empty())
            name += "." + extension;
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        std::size_t time = line.find(':', 13);
        if (time != std::string::npos && time + 5 < line.size())
            name += " (" + line.substr(time + 5) + ")";
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The number that follows prefix at the start of line, if it does.
bool number_after(const std::string& line, const std::string& prefix, unsigned long* number) {
    if (line.rfind(prefix, 0) != 0 || line.size() == prefix.size() ||
        std::isdigit(static_cast<unsigned char>(line[prefix.size()])) == 0)
        return false;
    *number = std::strtoul(line.c_str() + prefix.size(), nullptr, 10);
    return true;
}

// Whether an fsck.fat -n report on volume finds only what a cut-off DOS
// leaves.
bool only_lost_clusters(const std::string& report, const std::string& volume) {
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
    return !count_wrong || counted + reclaimed == really;
}

} // namespace

view look(const std::string& image, std::uint64_t offset, bool lost_clusters_allowed) {
    view seen;
    std::string path = image_path("look.img");
    put_image(path, image);
    std::string in = mtools_image(path, offset);
    std::string out = image_path("look.out");
    int status = 0;
    run("rm -f '" + out + "'; mtype -i " + in + " ::CONFIG.SYS > '" + out + "'", &status);
    seen.config = status == 0 ? read_file(out) : "(none)";
    run("rm -f '" + out + "'; mtype -i " + in + " ::CONFIG.TMP > '" + out + "'", &status);
    seen.temp = status == 0 ? read_file(out) : "(none)";
    seen.names = names_listed(run("mdir -a -i " + in + " ::"));

    std::string volume = path;
    if (offset != 0) {
        volume = image_path("volume.img");
        put_image(volume, image.substr(offset));
    }
    std::string report = run("fsck.fat -n '" + volume + "'", &status);
    seen.free_count_unknown =
        report.find("Free cluster summary uninitialized") != std::string::npos;
    if (status != 0 && !(lost_clusters_allowed && only_lost_clusters(report, volume)))
        seen.complaints = report;
    return seen;
}

} // namespace fat_tools
