/*
 * Gives the tests one way to start outside programs: a process environment set once, then children
 * that inherit it. A child's output goes through a pipe into a result, and a non-zero exit becomes
 * an exception only in on_image, which builds its argument list and hands it to run. Since run
 * passes on environ as it stands, use_test_settings has to come before the first run.
 */
#include "tests/support/mtools.h"

#include <array>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace mtools {

const std::vector<std::string> tools = {"mformat", "mcopy", "mtype", "mdir", "mattrib", "mmd"};

bool use_test_settings() {
    std::vector<std::string> names;
    // The names are gathered first and unset in a second loop, because unsetenv changes the very
    // array this loop walks.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string name(*entry, std::string(*entry).find('='));
        if (name.rfind("MTOOLS", 0) == 0 || name.rfind("LC_", 0) == 0 || name == "LANG" ||
            name == "LANGUAGE")
            names.push_back(name);
    }
    for (const std::string& name : names) {
        if (unsetenv(name.c_str()) != 0)
            return false;
    }
    // mtools.conf stands in the folder above this file's.
    std::string conf = __FILE__;
    // The first cut drops the file name, the second swaps the last folder for the settings file:
    // "/src/tests/support/mtools.cpp" becomes "/src/tests/support", then "/src/tests/mtools.conf".
    conf.erase(conf.find_last_of('/'));
    conf.replace(conf.find_last_of('/') + 1, std::string::npos, "mtools.conf");
    return setenv("MTOOLSRC", conf.c_str(), 1) == 0 && setenv("LC_ALL", "C", 1) == 0;
}

namespace {

bool on_path(const std::string& tool) {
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

} // namespace

std::vector<std::string> missing(const std::vector<std::string>& wanted) {
    std::vector<std::string> absent;
    for (const std::string& tool : wanted) {
        if (!on_path(tool))
            absent.push_back(tool);
    }
    return absent;
}

// Started by posix_spawn, which does not copy the caller's memory as fork
// would: the FAT tests hold images of tens of MiB.
result run(const std::vector<std::string>& args, bool with_errors) {
    std::vector<std::string> words = args;
    std::vector<char*> argv;
    // argv points into words, a copy made because spawn wants writable strings; words must not
    // change from here until the child is started.
    argv.reserve(words.size() + 1);
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    result done = {-1, ""};
    int out[2];
    // With close-on-exec the child keeps just the copies that dup2 makes, not the pipe's own two
    // ends.
    if (argv[0] == nullptr || pipe2(out, O_CLOEXEC) != 0)
        return done;
    posix_spawn_file_actions_t actions;
    pid_t child = -1;
    bool started = false;
    if (posix_spawn_file_actions_init(&actions) == 0) {
        started = posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO) == 0 &&
                  (with_errors ? posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO)
                               : posix_spawn_file_actions_addopen(&actions, STDERR_FILENO,
                                                                  "/dev/null", O_WRONLY, 0)) == 0 &&
                  posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    // The parent has to drop its write end before it reads, or the pipe would never report its end
    // and the loop below would hang.
    close(out[1]);
    std::array<char, 4096> block{};
    ssize_t count;
    // Reading comes before waiting: a child with more output than the pipe holds would block, and
    // waitpid with it.
    while (started && (count = read(out[0], block.data(), block.size())) > 0)
        done.output.append(block.data(), static_cast<size_t>(count));
    close(out[0]);
    int status = 0;
    // A child that never started or was ended by a signal leaves the status at -1.
    if (started && waitpid(child, &status, 0) == child && WIFEXITED(status))
        done.status = WEXITSTATUS(status);
    return done;
}

std::string volume_name(const std::string& image, std::uint64_t offset) {
    return offset == 0 ? image : image + "@@" + std::to_string(offset);
}

// A tool "mtype" with no words and the name "A.TXT" runs as: mtype -i image ::A.TXT. Standard
// error is dropped, so the exception carries only the tool and the name.
std::string on_image(const std::string& image, const std::string& tool,
                     const std::vector<std::string>& words, const std::string& name) {
    std::vector<std::string> args = {tool, "-i", image};
    args.insert(args.end(), words.begin(), words.end());
    if (!name.empty())
        args.push_back("::" + name);
    result done = run(args);
    if (done.status != 0)
        throw std::runtime_error(tool + " failed on " + name);
    return done.output;
}

} // namespace mtools
