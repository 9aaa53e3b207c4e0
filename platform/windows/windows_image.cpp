#include "platform/windows/windows_image.h"

#include "platform/host/drive_lines.h"
#include "platform/image/image_kind.h"
#include "platform/windows/windows_drive.h"

#include <cstddef>
#include <ctime>
#include <new>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// The longest path Windows takes, with its terminating zero.
const DWORD path_room = 32768;

// An image drive of the Windows program: the drive, and the image file it
// is over, which the image drive reaches as its context, and the drive's
// lock.
struct windows_image {
    image_drive image;
    HANDLE file; // open for reading and writing, shared with readers only
    HANDLE lock;
};
static_assert(offsetof(windows_image, image) == 0, "a Windows image begins with its image drive");

HANDLE file_of_context(void* context) {
    return static_cast<windows_image*>(context)->file;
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

drive_trouble open_trouble(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return drive_names_no_image;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return drive_image_read_only;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return drive_image_in_use;
    default:
        return drive_image_not_opened;
    }
}

// Locks every byte of the image, however far it grows, for the rest of the
// run: the lock goes with the handle when the image is closed.  False when
// another program holds a lock on some of its bytes, as an emulator may.
// Under Wine the lock is also one of the host's (fcntl, taken by Wine's
// server): a host program's lock (QEMU's, the Linux program's) keeps it
// from being taken, and QEMU and the Linux program see it while the run
// holds it.  A loop device of the host, which takes no lock, is not seen.
// A file system that keeps no locks has none to take.
bool held_for_the_run(HANDLE file) {
    OVERLAPPED whole = {};
    return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                      MAXDWORD, &whole) ||
           GetLastError() != ERROR_LOCK_VIOLATION;
}

// Whether a path is one of Windows' device names (CON, CONIN$, AUX, COM1,
// NUL, \\.\CON, ...) or a device itself (\\.\PhysicalDrive0): such a
// name is told by the form Windows gives it, and never opened, since an open
// of a device may fail, or wait, before it could be told from a file.
bool names_a_device(const wchar_t* path) {
    static wchar_t full[path_room];
    DWORD length = GetFullPathNameW(path, path_room, full, nullptr);
    if (length == 0 || length >= path_room)
        return false;
    // "\\.\" or "\\?\" and a name with no folder after it.
    if (full[0] != L'\\' || full[1] != L'\\' || (full[2] != L'.' && full[2] != L'?') ||
        full[3] != L'\\' || full[4] == L'\0')
        return false;
    for (const wchar_t* c = full + 4; *c != L'\0'; ++c) {
        if (*c == L'\\')
            return false;
    }
    return true;
}

// The local time now, as the image drive stamps its entries.
std::tm local_now() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    std::tm local = {};
    local.tm_year = now.wYear - 1900;
    local.tm_mon = now.wMonth - 1;
    local.tm_mday = now.wDay;
    local.tm_hour = now.wHour;
    local.tm_min = now.wMinute;
    local.tm_sec = now.wSecond;
    return local;
}

// What stands in the way of a drive whose image fat_volume_open gave this
// result.  A VHD or VHDX disk that is not raw Windows mounts itself, as a
// drive of its own, and its line says how; any other is the image drive's.
drive_trouble windows_open_trouble(fat_open_result result) {
    switch (result) {
    case fat_vhdx_disk:
        return drive_image_vhdx_to_mount;
    case fat_dynamic_vhd_disk:
        return drive_image_dynamic_vhd_to_mount;
    case fat_differencing_vhd_disk:
        return drive_image_differencing_vhd_to_mount;
    default:
        return image_open_trouble(result);
    }
}

// The end of the run on the drive: the image is closed before its lock is
// let go, so that a run waiting for the lock finds the image free.
void end_image(image_drive* image) {
    windows_image* ended = reinterpret_cast<windows_image*>(image);
    CloseHandle(ended->file);
    let_go_of_lock(ended->lock);
    delete ended;
}

// Finds the file system in the image open as file, the drive's lock held.
drive_trouble open_volume(char letter, HANDLE file, HANDLE lock, drive** opened) {
    windows_image* made = new (std::nothrow) windows_image;
    if (made == nullptr)
        return drive_silent;
    made->file = file;
    made->lock = lock;
    image_io io = {made, read_at, write_at, flush, size_of, nullptr};
    std::tm local = local_now();
    drive_trouble trouble = windows_open_trouble(
        open_image_drive(&made->image, letter, io, &local, image_medium, end_image));
    if (trouble != drive_fine) {
        delete made;
        return trouble;
    }
    *opened = &made->image.base;
    return drive_fine;
}

// Opens the image at path, the drive's lock held, and finds the file
// system in it.
drive_trouble open_image_at(char letter, const wchar_t* path, HANDLE lock, drive** opened) {
    // A folder does not open without FILE_FLAG_BACKUP_SEMANTICS; a device
    // is told by its name, its attributes or its type.
    if (names_a_device(path))
        return drive_names_no_image;
    DWORD attributes = GetFileAttributesW(path);
    const DWORD no_file = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & no_file) != 0)
        return drive_names_no_image;
    HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return open_trouble(GetLastError());
    BY_HANDLE_FILE_INFORMATION info;
    drive_trouble trouble = drive_names_no_image;
    if (GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
        (info.dwFileAttributes & no_file) == 0)
        trouble =
            held_for_the_run(file) ? open_volume(letter, file, lock, opened) : drive_image_in_use;
    if (trouble != drive_fine)
        CloseHandle(file);
    return trouble;
}

} // namespace

// The variable's path may go through links: that is the user's choice.
drive* open_image_drive_of(char letter) {
    static wchar_t path[path_room];
    wchar_t variable[32];
    variable_name(letter, variable);
    DWORD length = GetEnvironmentVariableW(variable, path, path_room);
    if (length == 0 || length >= path_room)
        return unusable_drive(letter, drive_names_no_image);
    HANDLE lock = lock_drive(letter);
    if (lock == nullptr)
        return unusable_drive(letter, drive_not_locked);
    drive* opened = nullptr;
    drive_trouble trouble = open_image_at(letter, path, lock, &opened);
    return trouble == drive_fine
               ? opened
               : unusable_drive(letter, trouble, image_medium, let_go_of_lock, lock);
}
