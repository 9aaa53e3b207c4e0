// Windows keeps DOS's drive letters and most of its file rules, so the names
// go to the Win32 file functions as they come ("A:\config.sys"): Windows
// itself matches them whatever their case, refuses to delete or empty a
// read-only file and, without MOVEFILE_REPLACE_EXISTING, never lets a rename
// replace a file.  Only names of that drive form are passed on at all, so
// a character that is no drive letter can never lead to a file elsewhere.
#include "platform/platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// The program holds two files at a time; a few more slots cost nothing.
const int max_files = 8;

// A free slot holds null: CreateFileA reports failure as
// INVALID_HANDLE_VALUE, never as null.
HANDLE open_files[max_files];

// "X:\name" with X a letter and name a plain file name: no folder, no
// stream, no device path.
bool is_drive_name(const char* name) {
    char letter = name[0];
    if (letter >= 'a' && letter <= 'z')
        letter = static_cast<char>(letter - 32);
    if (letter < 'A' || letter > 'Z' || name[1] != ':' || name[2] != '\\' || name[3] == '\0')
        return false;
    for (const char* c = name + 3; *c != '\0'; ++c) {
        if (*c == '\\' || *c == '/' || *c == ':')
            return false;
    }
    return true;
}

HANDLE handle_of(plat_file file) {
    if (file < 0 || file >= max_files)
        return nullptr;
    return open_files[file];
}

plat_file open_file(const char* name, DWORD access, DWORD share, DWORD disposition) {
    if (!is_drive_name(name))
        return -1;
    int slot = 0;
    while (slot < max_files && open_files[slot] != nullptr)
        ++slot;
    if (slot == max_files)
        return -1;
    HANDLE handle =
        CreateFileA(name, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    open_files[slot] = handle;
    return slot;
}

// Writes every byte to a handle; a console or pipe may take fewer at a time.
bool write_handle(HANDLE handle, const char* bytes, DWORD length) {
    while (length > 0) {
        DWORD written = 0;
        if (!WriteFile(handle, bytes, length, &written, nullptr) || written == 0)
            return false;
        bytes += written;
        length -= written;
    }
    return true;
}

} // namespace

plat_file plat_open_read(const char* name) {
    // A directory does not open without FILE_FLAG_BACKUP_SEMANTICS.
    return open_file(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
}

plat_file plat_create(const char* name) {
    // CREATE_ALWAYS fails on a read-only file, as DOS's create does.
    return open_file(name, GENERIC_WRITE, 0, CREATE_ALWAYS);
}

plat_file plat_create_new(const char* name) {
    return open_file(name, GENERIC_WRITE, 0, CREATE_NEW);
}

int plat_read(plat_file file, char* buffer, int size) {
    HANDLE handle = handle_of(file);
    DWORD count = 0;
    if (handle == nullptr || size < 0 ||
        !ReadFile(handle, buffer, static_cast<DWORD>(size), &count, nullptr))
        return -1;
    return static_cast<int>(count);
}

int plat_write(plat_file file, const char* buffer, int size) {
    HANDLE handle = handle_of(file);
    if (handle == nullptr || size < 0)
        return -1;
    if (size == 0)
        return 0;
    // A file takes all the bytes or the disk is full: a short write fails.
    DWORD written = 0;
    if (!WriteFile(handle, buffer, static_cast<DWORD>(size), &written, nullptr) ||
        written != static_cast<DWORD>(size))
        return -1;
    return 0;
}

int plat_flush(plat_file file) {
    HANDLE handle = handle_of(file);
    return (handle != nullptr && FlushFileBuffers(handle)) ? 0 : -1;
}

int plat_keep_settings(plat_file from, plat_file to) {
    // A new file takes the folder's inherited permissions, as Windows gives them.
    return handle_of(from) != nullptr && handle_of(to) != nullptr ? 0 : -1;
}

int plat_close(plat_file file) {
    HANDLE handle = handle_of(file);
    if (handle == nullptr)
        return -1;
    open_files[file] = nullptr;
    return CloseHandle(handle) ? 0 : -1;
}

int plat_delete(const char* name) {
    return (is_drive_name(name) && DeleteFileA(name)) ? 0 : -1;
}

int plat_rename(const char* old_name, const char* new_name) {
    // Write-through: the new name is on the disk before the run says so.
    if (!is_drive_name(old_name) || !is_drive_name(new_name))
        return -1;
    return MoveFileExA(old_name, new_name, MOVEFILE_WRITE_THROUGH) ? 0 : -1;
}

void plat_print(const char* text) {
    // Written at once, not buffered, so a prompt stands on the screen before
    // the wait for ENTER begins.
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE)
        return;
    char block[256];
    DWORD used = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (used + 2 > sizeof block) {
            if (!write_handle(output, block, used))
                return;
            used = 0;
        }
        if (*c == '\n')
            block[used++] = '\r';
        block[used++] = *c;
    }
    // Nothing more can be done when standard output is gone.
    if (used > 0 && !write_handle(output, block, used))
        return;
}

int plat_read_console_byte() {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    unsigned char byte = 0;
    DWORD count = 0;
    if (input == nullptr || input == INVALID_HANDLE_VALUE ||
        !ReadFile(input, &byte, 1, &count, nullptr) || count != 1)
        return -1;
    return byte;
}

void plat_explain_unreachable(const char*) {}
