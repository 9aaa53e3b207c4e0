// mtools (and the other tools of FAT volumes) as every test on a Linux
// host runs them: with the tests' settings file (tests/mtools.conf, named
// by MTOOLSRC) and the C locale in place of the caller's MTOOLS_*
// variables and locale, which would change what mdir and mattrib print;
// started without a shell unless a shell is what is run, output captured.
#ifndef BOOTMEND_TESTS_SUPPORT_MTOOLS_H
#define BOOTMEND_TESTS_SUPPORT_MTOOLS_H

#include <cstdint>
#include <string>
#include <vector>

namespace mtools {

// The mtools the tests run.
extern const std::vector<std::string> tools;

// Puts the tests' settings in this process's environment, which every
// child inherits.  Call it once, before the first tool is started.
bool use_test_settings();

// Those of the tools that are not on the PATH.
std::vector<std::string> missing(const std::vector<std::string>& wanted = tools);

// What a program wrote to its standard output, its standard error too
// where asked for, and its exit status (-1 where it did not exit).
struct result {
    int status;
    std::string output;
};
result run(const std::vector<std::string>& args, bool with_errors = false);

// mtools' name of the volume at that offset of an image file.
std::string volume_name(const std::string& image, std::uint64_t offset = 0);

// Runs an mtools command on the image: the tool, the words after the
// image's name, and a name on the image last, if any.  Returns what it
// wrote to its standard output; throws when it fails.
std::string on_image(const std::string& image, const std::string& tool,
                     const std::vector<std::string>& words, const std::string& name = "");

} // namespace mtools

#endif
