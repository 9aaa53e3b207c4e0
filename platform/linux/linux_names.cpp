#include "platform/linux/linux_names.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

namespace {

const int most_names = 2;

// A listing of the folder through its descriptor, never its path.
DIR* list_folder(int folder) {
    int listed;
    do
        listed = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (listed < 0 && errno == EINTR);
    if (listed < 0)
        return nullptr;
    DIR* dir = fdopendir(listed);
    if (dir == nullptr)
        close(listed);
    return dir;
}

// The first two matches of a name in the order of strcmp, so that twins are
// named alike whatever order the folder lists them in.
struct matches {
    int count;
    unsigned char type;
    char first[name_room];
    char second[name_room];
};

void add_match(matches* found, const dirent* entry) {
    if (found->count == 0 || std::strcmp(entry->d_name, found->first) < 0) {
        if (found->count > 0)
            std::memcpy(found->second, found->first, sizeof found->first);
        std::snprintf(found->first, name_room, "%s", entry->d_name);
        found->type = entry->d_type;
    } else if (found->count == 1 || std::strcmp(entry->d_name, found->second) < 0) {
        std::snprintf(found->second, name_room, "%s", entry->d_name);
    }
    ++found->count;
}

} // namespace

bool look_up(const drive_path* paths, found_name* found, int count) {
    if (count < 1 || count > most_names)
        return false;
    matches seen[most_names] = {};
    DIR* dir = list_folder(paths[0].folder);
    if (dir == nullptr)
        return false;
    // A folder not listed to its end could hold the name in another case.
    bool complete;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir);
        if (entry == nullptr) {
            complete = errno == 0;
            break;
        }
        for (int i = 0; i < count; ++i) {
            if (strcasecmp(entry->d_name, paths[i].file) == 0)
                add_match(&seen[i], entry);
        }
    }
    closedir(dir);
    if (!complete)
        return false;
    for (int i = 0; i < count; ++i) {
        char letter = paths[i].letter;
        if (seen[i].count > 1) {
            refuse_twins(letter, seen[i].first, seen[i].second);
            return false;
        }
        found[i].found = seen[i].count == 1;
        found[i].type = seen[i].type;
        const char* spelling = seen[i].first;
        if (found[i].found)
            remember_spelling(letter, spelling);
        else if ((spelling = remembered_spelling(letter, paths[i].file)) == nullptr)
            spelling = paths[i].file;
        std::snprintf(found[i].spelling, name_room, "%s", spelling);
    }
    return true;
}
