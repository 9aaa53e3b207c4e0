#include "tests/contract/image_contract_disk.h"

#include "tests/contract/contract_disk.h"
#include "tests/support/mtools_listing.h"

#include <cctype>

namespace contract_disk {
namespace {

std::string upper(std::string name) {
    for (char& c : name)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

} // namespace

void lay_file(const std::string& name, const std::string& bytes) {
    image_mtools("mcopy", {"-o", host_file_of(bytes)}, name);
}

void lay_read_only_file(const std::string& name, const std::string& bytes) {
    lay_file(name, bytes);
    image_mtools("mattrib", {"+r"}, name);
}

void lay_folder(const std::string& name) {
    image_mtools("mmd", {}, name);
}

// FAT keeps no case of names: they are shown in upper case.
std::map<std::string, std::string> entries() {
    std::map<std::string, std::string> found;
    for (const mtools_entry& entry : root_entries(image_mtools)) {
        found[upper(entry.name)] =
            entry.folder ? "folder" : (entry.read_only ? "read-only " : "file ") + entry.bytes;
    }
    return found;
}

std::string outside_bytes() {
    // Nothing lies outside an image but the image's own other files.
    return "";
}

} // namespace contract_disk
