// Windows keeps DOS's drive letters and most of its file rules, so the names
// go to the Win32 file functions as DOS names ("A:\config.sys"): Windows
// itself matches them whatever their case, refuses to delete or empty a
// read-only file and never lets a rename that is not told to replace a
// file replace one.  Only names of that drive form are passed on at all,
// made of the drive's own letter and the name within it, so a character
// that is no drive letter can never lead to a file elsewhere.
//
// A folder that keeps case (a case-sensitive folder of NTFS, a host folder
// under Wine) may hold two names that differ only in case, CONFIG.SYS and
// config.sys, which a DOS disk cannot; Windows would pick one of them and
// the delete and the rename would act on different files.  So each name is
// first looked up in one listing of the root: twins refuse the drive for
// the rest of the run, before anything is written, and the name found is
// the one opened.
//
// Only a plain file in the drive's root is a file.  Every name is opened
// without following a reparse point (a symbolic link, a junction), and the
// handle must show a disk file that is neither a folder nor a reparse
// point, whose own path is the drive's root and the name as the root's
// listing spells it, to the letter.  That last check is what Wine needs: it
// follows a Unix symbolic link inside a mapped drive whatever the flags,
// shows the link's target as a plain file and names the handle by that
// target's path (config.sys -> CONFIG.SYS opens as CONFIG.SYS, so a name
// folded to one case would pass).  A FIFO or a device shows a file type
// other than a disk file's.  Deletes and renames act on such a checked
// handle, never again on the name, so what was checked is what is deleted
// or renamed.
//
// The drive's lock is the root folder's, named by its volume and file id:
// one folder under two letters (subst, two mapped letters) is one drive.
#include "platform/windows/windows_real_drive.h"

#include "platform/host/drive_lines.h"
#include "platform/windows/windows_drive.h"

#include <cstddef>
#include <cstdio>
#include <new>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// The program holds two files at a time; a few more slots cost nothing.
const int max_files = 8;
// Room for a name and for the path Windows gives a handle, in characters.
const int path_room = MAX_PATH + 1;
// A run looks up two names.
const int spellings_kept = 2;
// The length of a whole name's "D:\", before the name within the drive.
const int drive_prefix = 3;

struct real_drive {
    drive base;
    // The lock of the root folder, held until the drive's end.
    HANDLE lock;
    // The path Windows gives the drive's root, ending in a backslash.
    wchar_t root[path_room];
    int root_length;
    // The names found on the drive, as they are spelt there.
    wchar_t spellings[spellings_kept][path_room];
    // Set when the root holds twins of a name: every operation then fails.
    bool refused;
    wchar_t twins[2][path_room];
    // The files open on it.  A free slot holds null: CreateFileW reports
    // failure as INVALID_HANDLE_VALUE, never as null.
    HANDLE open_files[max_files];
    // Why the last operation that failed for a known reason did.
    failure_note noted;
};
static_assert(offsetof(real_drive, base) == 0, "a real drive begins with its drive");

real_drive* real_of(drive* on) {
    return as_kind<real_drive>(on);
}

// Notes a reason about the drive, or, given name, about its file of that
// name.
void note(drive* on, drive_trouble trouble, const char* name = nullptr,
          const char* what = nullptr) {
    note_failure(&real_of(on)->noted, trouble, name, name, what);
}

// What stands in the way of a drive whose root gave this error: a letter
// without a drive, or a drive without its disk, or drive_silent.
drive_trouble root_trouble(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_NOT_READY:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_NO_MEDIA_IN_DRIVE:
        return drive_no_such_drive;
    default:
        return drive_silent;
    }
}

// Notes why an operation on a name (nullptr: on an open file) failed, as
// Windows' error says; a name taken or gone is part of the way, and notes
// nothing.  reading: the operation read the file of that name, rather than
// write the drive.
void note_error(drive* on, DWORD error, const char* name, bool reading = false) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        break;
    case ERROR_ACCESS_DENIED:
        if (reading)
            note(on, drive_file_denied, name);
        else
            note(on, drive_root_denied);
        break;
    case ERROR_WRITE_PROTECT:
        note(on, drive_write_protected);
        break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        note(on, drive_full);
        break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        note(on, drive_file_in_use, name);
        break;
    case ERROR_CRC:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_IO_DEVICE:
        note(on, drive_io_error);
        break;
    default: {
        drive_trouble trouble = root_trouble(error);
        if (trouble != drive_silent) {
            note(on, trouble);
            break;
        }
        char number[32];
        int length = std::snprintf(number, sizeof number, "Windows error %lu",
                                   static_cast<unsigned long>(error));
        note_failure(&real_of(on)->noted, drive_unknown_error, nullptr,
                     length > 0 ? number : "Windows error");
        break;
    }
    }
}

// -1, Windows' error of the call that failed noted.
int failed_with(drive* on, const char* name, bool reading = false) {
    note_error(on, GetLastError(), name, reading);
    return -1;
}

// The whole name in wide form ("D:\config.sys"), the drive's letter and
// the name within the drive, when that is a plain file name (no folder, no
// stream, no device path).
bool wide_name(const drive* on, const dos_name& name, wchar_t* wide) {
    if (name.file == nullptr || name.file[0] == '\0')
        return false;
    for (const char* c = name.file; *c != '\0'; ++c) {
        if (*c == '\\' || *c == '/' || *c == ':')
            return false;
    }
    wide[0] = static_cast<wchar_t>(on->letter);
    wide[1] = L':';
    wide[2] = L'\\';
    return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.file, -1, wide + drive_prefix,
                               path_room - drive_prefix) != 0;
}

// The path of what a handle stands for ("\\?\D:\CONFIG.SYS"), as Windows
// names it after every link and substituted drive: the root and its files
// are named alike, and a file elsewhere by another path.
int handle_path(HANDLE handle, wchar_t* path) {
    DWORD length =
        GetFinalPathNameByHandleW(handle, path, path_room, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    return length > 0 && length < static_cast<DWORD>(path_room) ? static_cast<int>(length) : -1;
}

// The drive's root folder, open to list it, or INVALID_HANDLE_VALUE.
HANDLE open_root(char letter) {
    wchar_t root_name[] = L"?:\\";
    root_name[0] = static_cast<wchar_t>(letter);
    return CreateFileW(root_name, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

void put_hex(char** at, const unsigned char* bytes, int count) {
    const char digits[] = "0123456789abcdef";
    for (int i = count - 1; i >= 0; --i) {
        *(*at)++ = digits[bytes[i] >> 4];
        *(*at)++ = digits[bytes[i] & 15];
    }
}

// The name of the lock of a root folder: its volume's serial number and its
// own file id, as 16 and 32 hex digits.  The id of 128 bits where Windows
// has it (ReFS needs it), else the volume's 32 bits and the file's 64.
bool folder_lock_name(HANDLE root, char* name) {
    FILE_ID_INFO id = {};
    if (!GetFileInformationByHandleEx(root, FileIdInfo, &id, sizeof id)) {
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(root, &info))
            return false;
        id.VolumeSerialNumber = info.dwVolumeSerialNumber;
        ULONGLONG index = (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        for (int i = 0; i < 8; ++i)
            id.FileId.Identifier[i] = static_cast<BYTE>(index >> (8 * i));
    }
    const char prefix[] = "Local\\BOOTMEND-folder-";
    char* at = name;
    for (const char* c = prefix; *c != '\0'; ++c)
        *at++ = *c;
    unsigned char serial[8];
    for (int i = 0; i < 8; ++i)
        serial[i] = static_cast<unsigned char>(id.VolumeSerialNumber >> (8 * i));
    put_hex(&at, serial, 8);
    *at++ = '-';
    put_hex(&at, id.FileId.Identifier, 16);
    *at = '\0';
    return true;
}

// Notes where the drive's root is, and takes the lock of its folder into
// found->lock (nullptr when it could not be taken); drive_fine, or what
// stands in the way.
drive_trouble find_root(char letter, real_drive* found) {
    HANDLE root = open_root(letter);
    if (root == INVALID_HANDLE_VALUE)
        return root_trouble(GetLastError());
    int length = handle_path(root, found->root);
    char lock_name[lock_name_room];
    found->lock =
        length > 0 && folder_lock_name(root, lock_name) ? lock_named(letter, lock_name) : nullptr;
    CloseHandle(root);
    if (length <= 0)
        return drive_silent;
    if (found->root[length - 1] != L'\\') {
        if (length + 1 >= path_room)
            return drive_silent;
        found->root[length++] = L'\\';
        found->root[length] = L'\0';
    }
    found->root_length = length;
    return drive_fine;
}

// Whether two names are one for Windows, whatever their case.
bool same_text(const wchar_t* one, int one_length, const wchar_t* other, int other_length) {
    return CompareStringOrdinal(one, one_length, other, other_length, TRUE) == CSTR_EQUAL;
}

// Whether two texts are the same to the letter.
bool same_letters(const wchar_t* one, int one_length, const wchar_t* other, int other_length) {
    return CompareStringOrdinal(one, one_length, other, other_length, FALSE) == CSTR_EQUAL;
}

// The first two names of the root that match a name, in the order of their
// letters' codes, so that twins are named alike whatever order the folder
// lists them in.
struct matches {
    int count;
    wchar_t first[path_room];
    wchar_t second[path_room];
};

bool comes_first(const wchar_t* name, const wchar_t* other) {
    return CompareStringOrdinal(name, -1, other, -1, FALSE) == CSTR_LESS_THAN;
}

void add_match(matches* found, const wchar_t* name) {
    if (found->count == 0 || comes_first(name, found->first)) {
        if (found->count > 0)
            lstrcpynW(found->second, found->first, path_room);
        lstrcpynW(found->first, name, path_room);
    } else if (found->count == 1 || comes_first(name, found->second)) {
        lstrcpynW(found->second, name, path_room);
    }
    ++found->count;
}

// Lists the drive's root to its end and notes the entries whose names match
// file_name whatever their case.  False when it cannot be listed to its
// end: it could hold the name in another case.
bool list_matches(const real_drive& on, const wchar_t* file_name, matches* found) {
    wchar_t pattern[] = L"?:\\*";
    pattern[0] = static_cast<wchar_t>(on.base.letter);
    WIN32_FIND_DATAW entry;
    HANDLE listing = FindFirstFileExW(pattern, FindExInfoBasic, &entry, FindExSearchNameMatch,
                                      nullptr, FIND_FIRST_EX_LARGE_FETCH);
    // The root of a volume has no "." or "..": an empty one lists nothing.
    if (listing == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    int name_length = lstrlenW(file_name);
    do {
        if (same_text(entry.cFileName, lstrlenW(entry.cFileName), file_name, name_length))
            add_match(found, entry.cFileName);
    } while (FindNextFileW(listing, &entry));
    bool whole = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(listing);
    return whole;
}

// Looks a name up in one listing of the drive's root: found tells whether
// an entry of that name stands there, whatever its case, and spelling gets
// its name as the root spells it.  False when the root cannot be listed,
// or holds twins of the name, which refuses the drive from then on.
bool look_up(real_drive* on, const wchar_t* file_name, bool* found, wchar_t* spelling) {
    matches seen = {};
    if (on->refused || !list_matches(*on, file_name, &seen))
        return false;
    if (seen.count > 1) {
        on->refused = true;
        lstrcpynW(on->twins[0], seen.first, path_room);
        lstrcpynW(on->twins[1], seen.second, path_room);
        return false;
    }
    *found = seen.count == 1;
    if (*found)
        lstrcpynW(spelling, seen.first, path_room);
    return true;
}

// What an open handle is, when it is not a plain file standing in the
// drive's root under the name spelt so (names_entry), as the lines call it
// ("" where Windows did not say); nullptr for such a file.  When read_only
// is given, it tells whether the file is read-only.
const char* not_plain_as(const real_drive& on, HANDLE handle, const wchar_t* spelling, bool made,
                         bool* read_only) {
    DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_PIPE)
        return "FIFO";
    if (type != FILE_TYPE_DISK)
        return "device";
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info))
        return "";
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return "folder";
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0)
        return "device";
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return "symbolic link";
    if (read_only != nullptr)
        *read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    // A file that Windows names by another path is reached through a link
    // (under Wine, a link of the host's).
    wchar_t path[path_room];
    if (handle_path(handle, path) <= 0)
        return "";
    return names_entry(path, on.root, spelling, made) ? nullptr : "symbolic link";
}

// Keeps the spelling a name was found in, so that the file renamed into
// its place after the delete gets it back (CONFIG.SYS stays CONFIG.SYS).
void remember_spelling(real_drive* on, const wchar_t* spelling) {
    int length = lstrlenW(spelling);
    for (wchar_t* kept : on->spellings) {
        if (kept[0] == L'\0' || same_text(kept, lstrlenW(kept), spelling, length)) {
            lstrcpynW(kept, spelling, path_room);
            return;
        }
    }
}

// The name in the spelling it was found in on the drive, or as given.
const wchar_t* found_spelling(const real_drive& on, const wchar_t* file_name) {
    int length = lstrlenW(file_name);
    for (const wchar_t* kept : on.spellings) {
        if (kept[0] != L'\0' && same_text(kept, lstrlenW(kept), file_name, length))
            return kept;
    }
    return file_name;
}

// Opens a name without following a reparse point: an existing file in the
// spelling the root's listing gives it, a new one (CREATE_NEW) as named.
// The handle, when it is a plain file of the drive, or INVALID_HANDLE_VALUE.
// missing, when given, tells whether nothing at all stands under the name.
HANDLE open_plain(drive* drive_on, const dos_name& name, DWORD access, DWORD disposition,
                  bool* read_only, bool* missing = nullptr) {
    wchar_t wide[path_room];
    real_drive* on = real_of(drive_on);
    if (missing != nullptr)
        *missing = false;
    bool found = false;
    wchar_t spelling[path_room];
    wchar_t* file_name = wide + drive_prefix;
    if (!wide_name(drive_on, name, wide) || !look_up(on, file_name, &found, spelling))
        return INVALID_HANDLE_VALUE;
    if (found != (disposition == OPEN_EXISTING)) {
        if (missing != nullptr)
            *missing = !found;
        return INVALID_HANDLE_VALUE;
    }
    // The same length: a name matches only names of its own length.
    if (found)
        lstrcpynW(file_name, spelling, path_room - drive_prefix);
    // Shared with nobody but readers: no other program writes, deletes or
    // renames the file while the run has it.
    DWORD share = access == GENERIC_READ ? FILE_SHARE_READ : 0;
    HANDLE handle = CreateFileW(wide, access, share, nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (missing != nullptr)
            *missing = error == ERROR_FILE_NOT_FOUND;
        // A folder does not open at all without FILE_FLAG_BACKUP_SEMANTICS:
        // access is denied, and the folder is what stands there.
        DWORD attributes = GetFileAttributesW(wide);
        if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            note(drive_on, drive_not_plain, name.file, "folder");
        else
            note_error(drive_on, error, name.file, access == GENERIC_READ);
        return INVALID_HANDLE_VALUE;
    }
    const char* what = not_plain_as(*on, handle, file_name, !found, read_only);
    if (what != nullptr) {
        if (what[0] == '\0')
            note(drive_on, drive_silent);
        else
            note(drive_on, drive_not_plain, name.file, what);
        CloseHandle(handle);
        return INVALID_HANDLE_VALUE;
    }
    if (disposition == OPEN_EXISTING)
        remember_spelling(on, file_name);
    return handle;
}

// The drive's number for a handle it opened, or -1 (the handle closed
// again) when no slot is left.
int add_open_handle(drive* on, HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    HANDLE* open_files = real_of(on)->open_files;
    for (int slot = 0; slot < max_files; ++slot) {
        if (open_files[slot] == nullptr) {
            open_files[slot] = handle;
            return slot;
        }
    }
    CloseHandle(handle);
    return -1;
}

HANDLE handle_of(drive* on, int file) {
    if (file < 0 || file >= max_files)
        return nullptr;
    return real_of(on)->open_files[file];
}

// A handle fit to delete or rename the file: one no other program has open.
HANDLE open_to_move(drive* on, const dos_name& name, bool* read_only, bool* missing = nullptr) {
    return open_plain(on, name, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, OPEN_EXISTING,
                      read_only, missing);
}

// Deletes the file of a handle opened to move it; the name goes when the
// handle is closed.  A read-only file is not deleted, and then the line of
// read_only_line is noted for name.
bool delete_opened(drive* on, const dos_name& name, HANDLE handle, bool read_only,
                   drive_trouble read_only_line) {
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    bool deleted = false;
    if (read_only)
        note(on, read_only_line, name.file);
    else if (SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                        sizeof disposition))
        deleted = true;
    else
        failed_with(on, name.file);
    bool closed = CloseHandle(handle) != 0;
    if (!closed && deleted)
        failed_with(on, name.file);
    return closed && deleted;
}

int open_read(drive* on, const dos_name& name) {
    // A folder does not open at all without FILE_FLAG_BACKUP_SEMANTICS.
    return add_open_handle(on, open_plain(on, name, GENERIC_READ, OPEN_EXISTING, nullptr));
}

int create_new(drive* on, const dos_name& name);

int create(drive* on, const dos_name& name) {
    // A file of that name is deleted first, then the file made new: a file
    // another program has open is never written into, and a read-only one
    // is kept, as DOS's create refuses it.
    bool read_only = false;
    bool missing = false;
    HANDLE stale = open_to_move(on, name, &read_only, &missing);
    if (stale != INVALID_HANDLE_VALUE) {
        if (!delete_opened(on, name, stale, read_only, drive_stale_read_only))
            return -1;
    } else if (!missing) {
        // A folder, a link or a file in use: no name to make a file under.
        return -1;
    }
    return create_new(on, name);
}

int create_new(drive* on, const dos_name& name) {
    // Its attributes are read for the check of what was made.
    return add_open_handle(
        on, open_plain(on, name, GENERIC_WRITE | FILE_READ_ATTRIBUTES, CREATE_NEW, nullptr));
}

int read(drive* on, int file, char* buffer, int size) {
    HANDLE handle = handle_of(on, file);
    DWORD count = 0;
    if (handle == nullptr || size < 0)
        return -1;
    if (!ReadFile(handle, buffer, static_cast<DWORD>(size), &count, nullptr))
        return failed_with(on, nullptr, true);
    return static_cast<int>(count);
}

int write(drive* on, int file, const char* buffer, int size) {
    HANDLE handle = handle_of(on, file);
    if (handle == nullptr || size < 0)
        return -1;
    if (size == 0)
        return 0;
    // A file takes all the bytes or the disk is full: a short write fails.
    DWORD written = 0;
    if (!WriteFile(handle, buffer, static_cast<DWORD>(size), &written, nullptr))
        return failed_with(on, nullptr);
    if (written != static_cast<DWORD>(size)) {
        note(on, drive_full);
        return -1;
    }
    return 0;
}

int flush(drive* on, int file) {
    HANDLE handle = handle_of(on, file);
    if (handle == nullptr)
        return -1;
    return FlushFileBuffers(handle) ? 0 : failed_with(on, nullptr);
}

int keep_settings(drive* on, int from, int to) {
    // A new file takes the folder's inherited permissions, as Windows gives
    // them, and the hidden and system attributes of the old one, as DOS
    // keeps them on an image; it has the archive attribute of a file
    // written.  Read-only is never copied: it would block the next run.
    HANDLE old_handle = handle_of(on, from);
    HANDLE new_handle = handle_of(on, to);
    BY_HANDLE_FILE_INFORMATION old_info;
    if (old_handle == nullptr || new_handle == nullptr ||
        !GetFileInformationByHandle(old_handle, &old_info))
        return -1;
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    if ((old_info.dwFileAttributes & kept) == 0)
        return 0;
    // Zero times are left as they are.
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = (old_info.dwFileAttributes & kept) | FILE_ATTRIBUTE_ARCHIVE;
    return SetFileInformationByHandle(new_handle, FileBasicInfo, &basic, sizeof basic)
               ? 0
               : failed_with(on, nullptr);
}

int close(drive* on, int file) {
    HANDLE handle = handle_of(on, file);
    if (handle == nullptr)
        return -1;
    real_of(on)->open_files[file] = nullptr;
    return CloseHandle(handle) ? 0 : failed_with(on, nullptr);
}

int remove(drive* on, const dos_name& name) {
    bool read_only = false;
    HANDLE handle = open_to_move(on, name, &read_only);
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    return delete_opened(on, name, handle, read_only, drive_kept_read_only) ? 0 : -1;
}

int rename(drive* drive_on, const dos_name& old_name, const dos_name& new_name) {
    wchar_t wide[path_room];
    if (!wide_name(drive_on, new_name, wide))
        return -1;
    // The whole name, in the spelling the old file had: a bare name would
    // be taken from the current folder.
    const wchar_t* file_name = found_spelling(*real_of(drive_on), wide + drive_prefix);
    int length = drive_prefix + lstrlenW(file_name);
    union {
        FILE_RENAME_INFO info;
        char bytes[sizeof(FILE_RENAME_INFO) + path_room * sizeof(wchar_t)];
    } rename = {};
    if (length >= path_room)
        return -1;
    lstrcpynW(rename.info.FileName, wide, drive_prefix + 1);
    lstrcpynW(rename.info.FileName + drive_prefix, file_name, path_room - drive_prefix);
    rename.info.ReplaceIfExists = FALSE;
    rename.info.RootDirectory = nullptr;
    rename.info.FileNameLength = static_cast<DWORD>(length) * sizeof(wchar_t);
    bool read_only = false;
    HANDLE handle = open_to_move(drive_on, old_name, &read_only);
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    bool renamed =
        SetFileInformationByHandle(handle, FileRenameInfo, &rename.info, sizeof rename) != 0;
    if (!renamed)
        failed_with(drive_on, old_name.file);
    return CloseHandle(handle) && renamed ? 0 : -1;
}

// A root that holds twins says so; any other says why its last operation
// that failed for a known reason did.
void explain(drive* on, const dos_name& name) {
    real_drive* real = real_of(on);
    if (!real->refused) {
        say_noted(&real->noted, on->letter, name);
        return;
    }
    char names[2][path_room];
    for (int i = 0; i < 2; ++i) {
        if (WideCharToMultiByte(CP_ACP, 0, real->twins[i], -1, names[i], path_room, nullptr,
                                nullptr) == 0)
            names[i][0] = '\0';
    }
    say_line(drive_folder_twins, on->letter, names[0], names[1]);
}

// The root folder's lock goes; a file the run left open stays open until
// the process ends.
void end(drive* on) {
    real_drive* ended = real_of(on);
    let_go_of_lock(ended->lock);
    delete ended;
}

const drive_ops real_ops = {open_read, create, create_new,    remove, rename,  read,
                            write,     flush,  keep_settings, close,  explain, end};

} // namespace

bool names_entry(const wchar_t* path, const wchar_t* root, const wchar_t* spelling, bool made) {
    int length = lstrlenW(path);
    int root_length = lstrlenW(root);
    int name_length = lstrlenW(spelling);
    auto same_name = made ? same_text : same_letters;
    return length == root_length + name_length &&
           same_letters(path, root_length, root, root_length) &&
           same_name(path + root_length, name_length, spelling, name_length);
}

drive* open_real_drive(char letter) {
    real_drive* found = new (std::nothrow) real_drive();
    if (found == nullptr)
        return unusable_drive(letter, drive_silent);
    drive_trouble rooted = find_root(letter, found);
    HANDLE lock = found->lock;
    if (rooted == drive_fine && lock != nullptr) {
        found->base = drive{&real_ops, letter};
        return &found->base;
    }
    delete found;
    if (rooted != drive_fine)
        return unusable_drive(letter, rooted, nullptr, lock != nullptr ? let_go_of_lock : nullptr,
                              lock);
    return unusable_drive(letter, drive_not_locked);
}

bool real_drive_lock_name(char letter, char* name) {
    HANDLE root = open_root(letter);
    if (root == INVALID_HANDLE_VALUE)
        return false;
    bool named = folder_lock_name(root, name);
    CloseHandle(root);
    return named;
}
