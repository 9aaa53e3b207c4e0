#include "platform/windows/windows_drive.h"

#include "platform/host/drive_lines.h"
#include "platform/windows/windows_image.h"
#include "platform/windows/windows_real_drive.h"

#include <cstdlib>

namespace {

// Whether the variable of the drive is set, so that the drive is an
// image; an empty variable is one not set, as on Linux.
bool is_image(char letter) {
    wchar_t variable[32];
    variable_name(letter, variable);
    wchar_t first[2];
    return GetEnvironmentVariableW(variable, first, 2) > 0;
}

void letter_lock_name(char letter, char* name) {
    const char prefix[] = "Local\\BOOTMEND-drive-";
    int at = 0;
    for (; prefix[at] != '\0'; ++at)
        name[at] = prefix[at];
    name[at++] = letter;
    name[at] = '\0';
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

HANDLE lock_drive(char letter) {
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

HANDLE lock_named(char letter, const char* lock_name) {
    HANDLE lock = CreateMutexA(nullptr, FALSE, lock_name);
    if (lock == nullptr)
        return nullptr;
    // An abandoned mutex is held all the same: its holder ended without
    // letting go, and the update finishes what such a run left.
    DWORD waited = WaitForSingleObject(lock, 0);
    if (waited == WAIT_TIMEOUT) {
        say_line(drive_held_by_another_run, letter);
        waited = WaitForSingleObject(lock, INFINITE);
    }
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        CloseHandle(lock);
        return nullptr;
    }
    // The end of the run at the process's exit: each image is closed before
    // its lock is let go, so a run waiting for the lock never finds the
    // image still open here and refused to others' writes.  Windows lets
    // go of them all the same when a run ends otherwise.
    static bool ending_at_exit = false;
    if (!ending_at_exit)
        ending_at_exit = std::atexit(close_drives) == 0;
    return lock;
}

void let_go_of_lock(HANDLE lock) {
    ReleaseMutex(lock);
    CloseHandle(lock);
}

drive* open_host_drive(char letter) {
    if (letter == '\0')
        return unusable_drive(letter, drive_silent);
    return is_image(letter) ? open_image_drive_of(letter) : open_real_drive(letter);
}
