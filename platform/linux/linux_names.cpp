#include "platform/linux/linux_names.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <strings.h>
#include <unistd.h>

namespace {

const int most_names = 2;
// Room for some thirty names of the longest kind in one read, and for all
// of a boot disk's in most.
const int listing_room = 8192;

// The first two matches of a name in the order of strcmp, so that twins are
// named alike whatever order the folder lists them in.
struct matches {
    int count;
    unsigned char type;
    char first[name_room];
    char second[name_room];
};

void add_match(matches* found, const char* name, unsigned char type) {
    if (found->count == 0 || std::strcmp(name, found->first) < 0) {
        if (found->count > 0)
            std::memcpy(found->second, found->first, sizeof found->first);
        copy_name(found->first, name);
        found->type = type;
    } else if (found->count == 1 || std::strcmp(name, found->second) < 0) {
        copy_name(found->second, name);
    }
    ++found->count;
}

// Reads the folder's entries from its start through its own descriptor,
// never its path, and notes those that match the names.  False when the
// folder cannot be listed to its end: it could hold a name in another case.
bool list_matches(const folder_drive& on, const char* const* names, matches* seen, int count) {
    int folder = on.folder;
    if (lseek(folder, 0, SEEK_SET) != 0)
        return false;
    alignas(dirent64) char listing[listing_room];
    for (;;) {
        ssize_t length = getdents64(folder, listing, sizeof listing);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            return length == 0;
        for (ssize_t at = 0; at < length;) {
            const auto* entry = reinterpret_cast<const dirent64*>(listing + at);
            for (int i = 0; i < count; ++i) {
                if (strcasecmp(entry->d_name, names[i]) == 0)
                    add_match(&seen[i], entry->d_name, entry->d_type);
            }
            at += entry->d_reclen;
        }
    }
}

// Refuses the rest of the run on a drive whose folder holds two names that
// differ only in case, which a DOS disk cannot hold.  The folder stays open
// and locked until the run ends, and nothing more is done in it.
void refuse_twins(folder_drive* on, const char* one, const char* other) {
    on->refused = true;
    copy_name(on->twins[0], one);
    copy_name(on->twins[1], other);
}

// Keeps the spelling a name was found in on the drive, so that a file made
// later in that name's place (the rename after the delete) gets it back.
void remember_spelling(folder_drive* on, const char* spelling) {
    for (char* kept : on->spellings) {
        if (kept[0] == '\0' || strcasecmp(kept, spelling) == 0) {
            copy_name(kept, spelling);
            return;
        }
    }
}

// The spelling remembered for a name, whatever its case, or nullptr.
const char* remembered_spelling(const folder_drive& on, const char* name) {
    for (const char* kept : on.spellings) {
        if (kept[0] != '\0' && strcasecmp(kept, name) == 0)
            return kept;
    }
    return nullptr;
}

} // namespace

bool look_up(folder_drive* on, const char* const* names, found_name* found, int count) {
    if (count < 1 || count > most_names)
        return false;
    matches seen[most_names] = {};
    if (!list_matches(*on, names, seen, count))
        return false;
    for (int i = 0; i < count; ++i) {
        if (seen[i].count > 1) {
            refuse_twins(on, seen[i].first, seen[i].second);
            return false;
        }
        found[i].found = seen[i].count == 1;
        found[i].type = seen[i].type;
        const char* spelling = seen[i].first;
        if (found[i].found)
            remember_spelling(on, spelling);
        else if ((spelling = remembered_spelling(*on, names[i])) == nullptr)
            spelling = names[i];
        copy_name(found[i].spelling, spelling);
    }
    return true;
}
