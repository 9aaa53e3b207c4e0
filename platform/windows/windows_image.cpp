#include "platform/windows/windows_image.h"

#include "platform/fat/image_drive.h"

#include <cstdlib>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

const int letters = 26;
// The longest path Windows takes, with its terminating zero.
const DWORD path_room = 32768;

// Why an image drive is out of reach.
enum drive_trouble {
    drive_fine,
    drive_not_there,  // the variable names nothing, a folder or a device
    drive_not_locked, // the drive's lock could not be taken
    drive_read_only,  // the image cannot be opened for writing
    drive_in_use,     // another program has the image open for writing
    drive_not_opened, // the image could not be opened for another reason
    drive_no_volume,  // its file system would not open: see volume_state
};

struct image_state {
    bool looked; // whether the variable has been looked at
    bool image;  // whether the variable is set, so the drive is an image
    bool tried;  // whether the image has been opened, or failed to
    drive_trouble trouble;
    image_open_result volume_state;
    HANDLE file;
};

image_state states[letters];
// The drive locks the run holds.
HANDLE locks[letters];
// Large, so kept apart from the states.
image_drive volumes[letters];

char letter_of(const char* name) {
    char letter = name[0];
    if (letter >= 'a' && letter <= 'z')
        letter = static_cast<char>(letter - 32);
    if (letter < 'A' || letter > 'Z' || name[1] != ':' || name[2] != '\\')
        return 0;
    return letter;
}

void variable_name(char letter, wchar_t* variable) {
    const wchar_t prefix[] = L"BOOTMEND_DRIVE_";
    int at = 0;
    for (; prefix[at] != L'\0'; ++at)
        variable[at] = prefix[at];
    variable[at++] = static_cast<wchar_t>(letter);
    variable[at] = L'\0';
}

// The state of the drive of a name, with the variable looked at once for the
// run; nullptr for a name without a drive letter.
image_state* state_of(const char* name) {
    char letter = letter_of(name);
    if (letter == 0)
        return nullptr;
    image_state* state = &states[letter - 'A'];
    if (!state->looked) {
        state->looked = true;
        wchar_t variable[32];
        variable_name(letter, variable);
        // An empty variable is one not set, as on Linux.
        wchar_t first[2];
        state->image = GetEnvironmentVariableW(variable, first, 2) > 0;
    }
    return state;
}

HANDLE file_of_context(void* context) {
    return static_cast<HANDLE>(context);
}

// Moves all size bytes at offset by calls of call(handle, bytes, count,
// &done, &at) (a ReadFile or a WriteFile at the offset in at): a short count
// goes on where it stopped, and none at all is a failure.
template <typename Bytes, typename Call>
int whole_at(void* context, std::uint64_t offset, Bytes* bytes, std::size_t size, Call call) {
    HANDLE file = file_of_context(context);
    while (size > 0) {
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(offset & 0xffffffffu);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD count = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD done = 0;
        if (!call(file, bytes, count, &done, &at) || done == 0 || done > count)
            return -1;
        bytes += done;
        size -= done;
        offset += done;
    }
    return 0;
}

int read_at(void* context, std::uint64_t offset, void* buffer, std::size_t size) {
    return whole_at(context, offset, static_cast<char*>(buffer), size,
                    [](HANDLE file, char* bytes, DWORD count, DWORD* done, OVERLAPPED* at) {
                        return ReadFile(file, bytes, count, done, at) != 0;
                    });
}

int write_at(void* context, std::uint64_t offset, const void* buffer, std::size_t size) {
    return whole_at(context, offset, static_cast<const char*>(buffer), size,
                    [](HANDLE file, const char* bytes, DWORD count, DWORD* done, OVERLAPPED* at) {
                        return WriteFile(file, bytes, count, done, at) != 0;
                    });
}

int flush(void* context) {
    return FlushFileBuffers(file_of_context(context)) ? 0 : -1;
}

std::int64_t size_of(void* context) {
    LARGE_INTEGER size;
    return GetFileSizeEx(file_of_context(context), &size) ? size.QuadPart : -1;
}

// This moment's local date and time in DOS's packed forms; a clock outside
// the years DOS can hold (1980 to 2107) gives the nearest end of them.
void dos_now(std::uint16_t* date, std::uint16_t* time) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    if (now.wYear < 1980) {
        *date = (1 << 5) | 1;
        *time = 0;
    } else if (now.wYear > 2107) {
        *date = static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31);
        *time = static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29);
    } else {
        *date =
            static_cast<std::uint16_t>(((now.wYear - 1980) << 9) | (now.wMonth << 5) | now.wDay);
        *time =
            static_cast<std::uint16_t>((now.wHour << 11) | (now.wMinute << 5) | (now.wSecond / 2));
    }
}

drive_trouble open_trouble(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return drive_not_there;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return drive_read_only;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return drive_in_use;
    default:
        return drive_not_opened;
    }
}

// Whether another program holds a lock on some of the image's bytes, as an
// emulator may.  A lock of the whole image, taken and let go at once, fails
// then.  Under Wine the lock is also one of the host (fcntl), so that a
// host program's lock, QEMU's say, shows here too; a loop device of the
// host, which takes none, does not.
bool locked_by_another(HANDLE file) {
    OVERLAPPED whole = {};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                    MAXDWORD, &whole))
        return GetLastError() == ERROR_LOCK_VIOLATION;
    // A lock that stays would do no harm either: it goes with the handle.
    UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
    return false;
}

// Locks the drive, opens the image its variable names and finds the file
// system in it.  The variable's path may go through links: that is the
// user's choice.
drive_trouble open_image(char letter) {
    static wchar_t path[path_room];
    wchar_t variable[32];
    variable_name(letter, variable);
    DWORD length = GetEnvironmentVariableW(variable, path, path_room);
    if (length == 0 || length >= path_room)
        return drive_not_there;
    if (!lock_drive(letter))
        return drive_not_locked;
    // A folder does not open without FILE_FLAG_BACKUP_SEMANTICS; a device
    // is told by its attributes or its type.
    DWORD attributes = GetFileAttributesW(path);
    const DWORD no_file = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & no_file) != 0)
        return drive_not_there;
    HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return open_trouble(GetLastError());
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & no_file) != 0) {
        CloseHandle(file);
        return drive_not_there;
    }
    if (locked_by_another(file)) {
        CloseHandle(file);
        return drive_in_use;
    }
    std::uint16_t date;
    std::uint16_t time;
    dos_now(&date, &time);
    image_io io = {file, read_at, write_at, flush, size_of};
    image_state* state = &states[letter - 'A'];
    state->volume_state = image_drive_open(&volumes[letter - 'A'], &io, date, time);
    if (state->volume_state != image_opened) {
        CloseHandle(file);
        return drive_no_volume;
    }
    state->file = file;
    return drive_fine;
}

// The file system of an image drive's name, opened at the run's first
// operation on the drive; nullptr when the image is out of reach.  file
// gets the name within the drive.
image_drive* reach(const char* name, const char** file) {
    image_state* state = state_of(name);
    if (state == nullptr || !state->image)
        return nullptr;
    int index = static_cast<int>(state - states);
    // Tried once: the run sees one state of the drive from its first
    // operation to its last.
    if (!state->tried) {
        state->tried = true;
        state->trouble = open_image(static_cast<char>('A' + index));
    }
    if (state->trouble != drive_fine)
        return nullptr;
    *file = name + 3;
    return &volumes[index];
}

// The program's file for what the layer opened on the drive of a name.
plat_file program_file(const char* name, image_file own) {
    if (own < 0)
        return -1;
    return image_handles + (letter_of(name) - 'A') * image_files_max + own;
}

// The drive's file system and the layer's own number for a program's file;
// false for a file of no open image drive.
bool layer_file(plat_file file, image_drive** volume, image_file* own) {
    if (!is_image_file(file))
        return false;
    int number = file - image_handles;
    int index = number / image_files_max;
    if (!states[index].tried || states[index].trouble != drive_fine)
        return false;
    *volume = &volumes[index];
    *own = number % image_files_max;
    return true;
}

// Prints a line with '@' where the drive of a name goes.
void print_drive_line(const char* line, const char* name) {
    char text[120];
    char letter = letter_of(name);
    std::size_t at = 0;
    for (; line[at] != '\0' && at + 1 < sizeof text; ++at)
        text[at] = line[at] == '@' ? letter : line[at];
    text[at] = '\0';
    plat_print(text);
}

// What the FAT layer gave for a name, after the line that says the image
// was found damaged, where it was.
int told(image_drive* volume, const char* name, int result) {
    const char* line = result < 0 ? image_damage_line(volume) : nullptr;
    if (line != nullptr)
        print_drive_line(line, name);
    return result;
}

// The program's file for what open(volume, file) opens on the image drive
// of a name, or -1.
plat_file open_on(const char* name, image_file (*open)(image_drive*, const char*)) {
    const char* file;
    image_drive* volume = reach(name, &file);
    return volume == nullptr ? -1 : program_file(name, told(volume, name, open(volume, file)));
}

// call(volume, own) on the layer's file of a program's file, or -1.
template <typename Call>
int on_file(plat_file file, Call call) {
    image_drive* volume;
    image_file own;
    return layer_file(file, &volume, &own) ? call(volume, own) : -1;
}

// The line that says why an image drive is out of reach, with '@' where
// its letter goes; nullptr where there is nothing to say.
const char* trouble_line(drive_trouble trouble) {
    switch (trouble) {
    case drive_not_there:
        return "BOOTMEND_DRIVE_@ names no disk image.\n";
    case drive_not_locked:
        return "Drive @ cannot be locked against other runs.\n";
    case drive_read_only:
        return "The image of drive @ cannot be opened for writing.\n";
    case drive_in_use:
        return "The image of drive @ is in use by another program.\n";
    case drive_not_opened:
        return "The image of drive @ cannot be opened.\n";
    case drive_fine:
    case drive_no_volume:
        break;
    }
    return nullptr;
}

// The end of the run: every image is closed before the locks are let go,
// so a run waiting for a lock never finds the image still open here and
// refused to others' writes.  Windows lets go of them all the same when a
// run ends otherwise.
void let_go() {
    for (image_state& state : states) {
        if (state.file != nullptr)
            CloseHandle(state.file);
        state.file = nullptr;
    }
    for (HANDLE& lock : locks) {
        if (lock != nullptr) {
            ReleaseMutex(lock);
            CloseHandle(lock);
        }
        lock = nullptr;
    }
}

} // namespace

bool lock_drive(char letter) {
    char lock_name[] = "Local\\BOOTMEND-drive-?";
    lock_name[sizeof lock_name - 2] = letter;
    HANDLE lock = CreateMutexA(nullptr, FALSE, lock_name);
    if (lock == nullptr)
        return false;
    // An abandoned mutex is held all the same: its holder ended without
    // letting go, and the update finishes what such a run left.
    DWORD waited = WaitForSingleObject(lock, 0);
    if (waited == WAIT_TIMEOUT) {
        char line[] = "Waiting for another run on drive ? to end.\n";
        for (char& c : line) {
            if (c == '?')
                c = letter;
        }
        plat_print(line);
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

bool on_image_drive(const char* name) {
    const image_state* state = state_of(name);
    return state != nullptr && state->image;
}

bool is_image_file(plat_file file) {
    return file >= image_handles && file < image_handles + letters * image_files_max;
}

plat_file image_name_open_read(const char* name) {
    return open_on(name, image_open_read);
}

plat_file image_name_create(const char* name) {
    return open_on(name, image_create);
}

plat_file image_name_create_new(const char* name) {
    return open_on(name, image_create_new);
}

int image_name_delete(const char* name) {
    const char* file;
    image_drive* volume = reach(name, &file);
    return volume == nullptr ? -1 : told(volume, name, image_delete(volume, file));
}

int image_name_rename(const char* old_name, const char* new_name) {
    const char* old_file;
    const char* new_file;
    image_drive* volume = reach(old_name, &old_file);
    if (volume == nullptr || reach(new_name, &new_file) != volume)
        return -1;
    return told(volume, old_name, image_rename(volume, old_file, new_file));
}

int image_file_read(plat_file file, char* buffer, int size) {
    return on_file(file, [buffer, size](image_drive* volume, image_file own) {
        return image_read(volume, own, buffer, size);
    });
}

int image_file_write(plat_file file, const char* buffer, int size) {
    return on_file(file, [buffer, size](image_drive* volume, image_file own) {
        return image_write(volume, own, buffer, size);
    });
}

int image_file_flush(plat_file file) {
    return on_file(file, image_flush);
}

int image_file_keep_settings(plat_file from, plat_file to) {
    image_drive* volume;
    image_drive* target;
    image_file own;
    image_file own_target;
    if (!layer_file(from, &volume, &own) || !layer_file(to, &target, &own_target) ||
        volume != target)
        return -1;
    return image_keep_settings(volume, own, own_target);
}

int image_file_close(plat_file file) {
    return on_file(file, image_close);
}

void explain_image_drive(const char* name) {
    const image_state* state = state_of(name);
    if (state == nullptr || !state->image || !state->tried)
        return;
    const char* line = state->trouble == drive_no_volume
                           ? image_open_failure_line(state->volume_state)
                           : trouble_line(state->trouble);
    if (line != nullptr)
        print_drive_line(line, name);
}
