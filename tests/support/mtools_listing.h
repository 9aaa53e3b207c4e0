// The root folder of an image as mtools shows it, for the tests on either
// host that read back what the program left on an image.
#ifndef BOOTMEND_TESTS_SUPPORT_MTOOLS_LISTING_H
#define BOOTMEND_TESTS_SUPPORT_MTOOLS_LISTING_H

#include <sstream>
#include <string>
#include <vector>

struct mtools_entry {
    std::string name; // as mdir shows it
    bool folder;
    bool read_only;
    std::string bytes; // a file's, as mtype reads them
};

// Every entry of the image's root; mtools(tool, words, name) runs an mtools
// command on the image, a name on the image last, and returns its output.
template <typename Run>
std::vector<mtools_entry> root_entries(Run mtools) {
    std::vector<mtools_entry> found;
    std::istringstream listing(mtools("mdir", std::vector<std::string>{"-b", "-a"}, "/"));
    std::string line;
    while (std::getline(listing, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("::/", 0) != 0)
            continue;
        mtools_entry entry = {"", line.back() == '/', false, ""};
        entry.name = line.substr(3, line.size() - 3 - (entry.folder ? 1 : 0));
        if (!entry.folder) {
            std::string flags = mtools("mattrib", std::vector<std::string>{}, entry.name);
            entry.read_only = flags.substr(0, flags.find("::/")).find('R') != std::string::npos;
            entry.bytes = mtools("mtype", std::vector<std::string>{}, entry.name);
        }
        found.push_back(entry);
    }
    return found;
}

#endif
