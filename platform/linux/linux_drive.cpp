#include "platform/linux/linux_drive.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const int letters = 26;
// A run looks up two names; a few more leave room for the tests.
const int spellings_kept = 4;

struct drive {
    bool tried;
    bool open;
    bool refused;
    int folder;
    drive_trouble trouble;
    char twins[2][name_room];
    char spellings[spellings_kept][name_room];
};

drive drives[letters];

drive* drive_of(char letter) {
    return letter >= 'A' && letter <= 'Z' ? &drives[letter - 'A'] : nullptr;
}

const char* folder_variable(char letter) {
    char variable[] = "BOOTMEND_DRIVE_?";
    variable[sizeof variable - 2] = letter;
    const char* folder = std::getenv(variable);
    return (folder != nullptr && folder[0] != '\0') ? folder : nullptr;
}

// Opens the folder that serves as the drive and waits until no other run
// holds it.  Every way a drive is reached starts here.
drive_trouble open_drive(char letter, int* folder_out) {
    const char* folder = folder_variable(letter);
    if (folder == nullptr)
        return drive_unmapped;
    // The variable's own path may go through links: that is the user's
    // choice.  Only what lies below the folder is held to the DOS rules.
    int folder_fd;
    do
        folder_fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (folder_fd < 0 && errno == EINTR);
    if (folder_fd < 0)
        return drive_no_folder;
    // A run that cannot keep others out could empty a config.tmp that
    // another run is writing, so a folder that takes no lock is refused.
    while (flock(folder_fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            close(folder_fd);
            return drive_not_locked;
        }
    }
    *folder_out = folder_fd;
    return drive_fine;
}

bool is_plain_name(const char* file) {
    if (file[0] == '\0' || std::strpbrk(file, "/\\") != nullptr)
        return false;
    if (std::strcmp(file, ".") == 0 || std::strcmp(file, "..") == 0)
        return false;
    return std::strlen(file) < static_cast<size_t>(name_room);
}

} // namespace

void copy_name(char* room, const char* name) {
    size_t length = strnlen(name, name_room - 1);
    std::memcpy(room, name, length);
    room[length] = '\0';
}

char drive_letter(const char* name) {
    char letter = name[0];
    if (letter >= 'a' && letter <= 'z')
        letter = static_cast<char>(letter - 32);
    if (letter < 'A' || letter > 'Z' || name[1] != ':' || name[2] != '\\')
        return 0;
    return letter;
}

bool reach(const char* name, drive_path* path) {
    char letter = drive_letter(name);
    drive* found = drive_of(letter);
    if (found == nullptr || found->refused || !is_plain_name(name + 3))
        return false;
    // Tried once: the run sees one state of the drive from its first
    // operation to its last.
    if (!found->tried) {
        found->tried = true;
        found->trouble = open_drive(letter, &found->folder);
        found->open = found->trouble == drive_fine;
    }
    if (!found->open)
        return false;
    path->letter = letter;
    path->folder = found->folder;
    path->file = name + 3;
    return true;
}

bool drive_mapped(char letter) {
    return folder_variable(letter) != nullptr;
}

drive_trouble drive_state(char letter) {
    const drive* found = drive_of(letter);
    return found == nullptr ? drive_unmapped : found->trouble;
}

void refuse_twins(char letter, const char* one, const char* other) {
    drive* found = drive_of(letter);
    if (found == nullptr)
        return;
    // The folder stays open and locked until the process ends, and nothing
    // more is done in it.
    found->refused = true;
    found->trouble = drive_twins;
    copy_name(found->twins[0], one);
    copy_name(found->twins[1], other);
}

const char* twin_name(char letter, int which) {
    const drive* found = drive_of(letter);
    if (found == nullptr || found->trouble != drive_twins || which < 0 || which > 1)
        return nullptr;
    return found->twins[which];
}

void remember_spelling(char letter, const char* spelling) {
    drive* found = drive_of(letter);
    if (found == nullptr || std::strlen(spelling) >= static_cast<size_t>(name_room))
        return;
    for (char* kept : found->spellings) {
        if (kept[0] == '\0' || strcasecmp(kept, spelling) == 0) {
            copy_name(kept, spelling);
            return;
        }
    }
}

const char* remembered_spelling(char letter, const char* name) {
    const drive* found = drive_of(letter);
    if (found == nullptr)
        return nullptr;
    for (const char* kept : found->spellings) {
        if (kept[0] != '\0' && strcasecmp(kept, name) == 0)
            return kept;
    }
    return nullptr;
}

void close_drives() {
    for (drive& each : drives) {
        if (each.open)
            close(each.folder);
        each = drive();
    }
}
