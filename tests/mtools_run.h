// Runs mtools on an image file, for the tests that look at an image the
// Linux program worked on through a view that owes nothing to its FAT
// layer.  Call use_test_mtools_settings (tests/mtools_settings.h) first.
#ifndef BOOTMEND_TESTS_MTOOLS_RUN_H
#define BOOTMEND_TESTS_MTOOLS_RUN_H

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Runs an mtools command on the image: the tool, the words after the
// image's name, and a name on the image last, if any.  Returns what it
// wrote to its standard output; throws when it fails.
inline std::string run_mtools(const std::string& image, const std::string& tool,
                              const std::vector<std::string>& words, const std::string& name = "") {
    std::vector<std::string> args = {tool, "-i", image};
    args.insert(args.end(), words.begin(), words.end());
    if (!name.empty())
        args.push_back("::" + name);
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error("no pipe");
    pid_t child = fork();
    if (child == 0) {
        int quiet = open("/dev/null", O_WRONLY);
        if (dup2(out[1], STDOUT_FILENO) < 0 || quiet < 0 || dup2(quiet, STDERR_FILENO) < 0)
            _exit(127);
        close(out[0]);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string output;
    std::array<char, 4096> block{};
    ssize_t count;
    while ((count = read(out[0], block.data(), block.size())) > 0)
        output.append(block.data(), static_cast<size_t>(count));
    close(out[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        throw std::runtime_error(tool + " failed on " + name);
    return output;
}

inline bool on_path(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path == nullptr ? "" : path);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty())
            continue;
        folder += '/';
        folder += tool;
        if (access(folder.c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

// Whether the mtools the tests run are all on this machine.
inline bool have_mtools() {
    const std::array<const char*, 6> tools = {"mformat", "mcopy",   "mtype",
                                              "mdir",    "mattrib", "mmd"};
    return std::all_of(tools.begin(), tools.end(), on_path);
}

#endif
