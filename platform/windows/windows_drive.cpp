#include "platform/windows/windows_drive.h"

#include "platform/host/drive_lines.h"
#include "platform/windows/windows_image.h"
#include "platform/windows/windows_real_drive.h"

#include <cstdlib>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

const int letters = 26;

drive* drives[letters];
// The drive locks the run holds.
HANDLE locks[letters];

// Whether the variable of the drive is set, so that the drive is an
// image; an empty variable is one not set, as on Linux.
bool is_image(char letter) {
    wchar_t variable[32];
    variable_name(letter, variable);
    wchar_t first[2];
    return GetEnvironmentVariableW(variable, first, 2) > 0;
}

drive* open_drive(char letter) {
    if (is_image(letter))
        return open_image_drive_of(letter);
    return open_real_drive(letter);
}

void letter_lock_name(char letter, char* name) {
    const char prefix[] = "Local\\BOOTMEND-drive-";
    int at = 0;
    for (; prefix[at] != '\0'; ++at)
        name[at] = prefix[at];
    name[at++] = letter;
    name[at] = '\0';
}

// The end of the run: every image is closed before the locks are let go,
// so a run waiting for a lock never finds the image still open here and
// refused to others' writes.  Windows lets go of them all the same when a
// run ends otherwise.
void let_go() {
    close_images();
    for (HANDLE& lock : locks) {
        if (lock != nullptr) {
            ReleaseMutex(lock);
            CloseHandle(lock);
        }
        lock = nullptr;
    }
}

} // namespace

void variable_name(char letter, wchar_t* variable) {
    const wchar_t prefix[] = L"BOOTMEND_DRIVE_";
    int at = 0;
    for (; prefix[at] != L'\0'; ++at)
        variable[at] = prefix[at];
    variable[at++] = static_cast<wchar_t>(letter);
    variable[at] = L'\0';
}

bool lock_drive(char letter) {
    char lock_name[lock_name_room];
    letter_lock_name(letter, lock_name);
    return lock_named(letter, lock_name);
}

bool drive_lock_name(char letter, char* name) {
    if (!is_image(letter))
        return real_drive_lock_name(letter, name);
    letter_lock_name(letter, name);
    return true;
}

bool lock_named(char letter, const char* lock_name) {
    HANDLE lock = CreateMutexA(nullptr, FALSE, lock_name);
    if (lock == nullptr)
        return false;
    // An abandoned mutex is held all the same: its holder ended without
    // letting go, and the update finishes what such a run left.
    DWORD waited = WaitForSingleObject(lock, 0);
    if (waited == WAIT_TIMEOUT) {
        say_waiting(letter);
        waited = WaitForSingleObject(lock, INFINITE);
    }
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED)
        return false;
    static bool letting_go_at_exit = false;
    if (!letting_go_at_exit)
        letting_go_at_exit = std::atexit(let_go) == 0;
    locks[letter - 'A'] = lock;
    return true;
}

// Tried once: the run sees one state of the drive from its first operation
// to its last.
drive* host_drive(char letter) {
    if (letter < 'A' || letter > 'Z')
        return unusable_drive(0, nullptr);
    drive*& found = drives[letter - 'A'];
    if (found == nullptr)
        found = open_drive(letter);
    return found;
}

void close_drives() {
    let_go();
    forget_open_files();
    for (drive*& each : drives)
        each = nullptr;
}
