// Windows keeps DOS's drive letters and most of its file rules, so the names
// go to the Win32 file functions as they come ("A:\config.sys"): Windows
// itself matches them whatever their case, refuses to delete or empty a
// read-only file and never lets a rename that is not told to replace a
// file replace one.  Only names of that drive form are passed on at all,
// so a character that is no drive letter can never lead to a file
// elsewhere.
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

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// The program holds two files at a time; a few more slots cost nothing.
const int max_files = 8;
// Room for a name and for the path Windows gives a handle, in characters.
const int path_room = MAX_PATH + 1;
const int letters = 26;
// A run looks up two names.
const int spellings_kept = 2;

// A free slot holds null: CreateFileW reports failure as
// INVALID_HANDLE_VALUE, never as null.
HANDLE open_files[max_files];

struct real_drive {
    drive base;
    // The path Windows gives the drive's root, ending in a backslash.
    wchar_t root[path_room];
    int root_length;
    // The names found on the drive, as they are spelt there.
    wchar_t spellings[spellings_kept][path_room];
    // Set when the root holds twins of a name: every operation then fails.
    bool refused;
    wchar_t twins[2][path_room];
};

real_drive drives[letters];

real_drive* real_of(const drive* on) {
    return &drives[on->letter - 'A'];
}

// The whole name in wide form, when the name within the drive is a plain
// file name (no folder, no stream, no device path).
bool wide_name(const dos_name& name, wchar_t* wide) {
    if (name.file == nullptr || name.file[0] == '\0')
        return false;
    for (const char* c = name.file; *c != '\0'; ++c) {
        if (*c == '\\' || *c == '/' || *c == ':')
            return false;
    }
    return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.whole, -1, wide, path_room) != 0;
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

// Notes where the drive's root is, and takes the lock of its folder; locked
// tells whether it was taken.
bool find_root(char letter, real_drive* found, bool* locked) {
    HANDLE root = open_root(letter);
    if (root == INVALID_HANDLE_VALUE)
        return false;
    int length = handle_path(root, found->root);
    char lock_name[lock_name_room];
    *locked = length > 0 && folder_lock_name(root, lock_name) && lock_named(letter, lock_name);
    CloseHandle(root);
    if (length <= 0)
        return false;
    if (found->root[length - 1] != L'\\') {
        if (length + 1 >= path_room)
            return false;
        found->root[length++] = L'\\';
        found->root[length] = L'\0';
    }
    found->root_length = length;
    return true;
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

// Whether an open handle is a plain file standing in the drive's root
// under the name spelt so (names_entry), and, when read_only is given,
// whether it is read-only.
bool plain_file(const real_drive& on, HANDLE handle, const wchar_t* spelling, bool made,
                bool* read_only) {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info))
        return false;
    const DWORD no_file =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    if ((info.dwFileAttributes & no_file) != 0)
        return false;
    if (read_only != nullptr)
        *read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    wchar_t path[path_room];
    return handle_path(handle, path) > 0 && names_entry(path, on.root, spelling, made);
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
const wchar_t* spelt(const real_drive& on, const wchar_t* file_name) {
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
    if (!wide_name(name, wide) || !look_up(on, wide + 3, &found, spelling))
        return INVALID_HANDLE_VALUE;
    if (found != (disposition == OPEN_EXISTING)) {
        if (missing != nullptr)
            *missing = !found;
        return INVALID_HANDLE_VALUE;
    }
    // The same length: a name matches only names of its own length.
    if (found)
        lstrcpynW(wide + 3, spelling, path_room - 3);
    // Shared with nobody but readers: no other program writes, deletes or
    // renames the file while the run has it.
    DWORD share = access == GENERIC_READ ? FILE_SHARE_READ : 0;
    HANDLE handle = CreateFileW(wide, access, share, nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        if (missing != nullptr)
            *missing = GetLastError() == ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    if (!plain_file(*on, handle, wide + 3, !found, read_only)) {
        CloseHandle(handle);
        return INVALID_HANDLE_VALUE;
    }
    if (disposition == OPEN_EXISTING)
        remember_spelling(on, wide + 3);
    return handle;
}

int keep(HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    for (int slot = 0; slot < max_files; ++slot) {
        if (open_files[slot] == nullptr) {
            open_files[slot] = handle;
            return slot;
        }
    }
    CloseHandle(handle);
    return -1;
}

HANDLE handle_of(int file) {
    if (file < 0 || file >= max_files)
        return nullptr;
    return open_files[file];
}

// A handle fit to delete or rename the file: one no other program has open.
HANDLE open_to_move(drive* on, const dos_name& name, bool* read_only, bool* missing = nullptr) {
    return open_plain(on, name, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, OPEN_EXISTING,
                      read_only, missing);
}

// Deletes the file of a handle opened to move it; the name goes when the
// handle is closed.  A read-only file is not deleted.
bool delete_opened(HANDLE handle, bool read_only) {
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    bool deleted = !read_only && SetFileInformationByHandle(handle, FileDispositionInfo,
                                                            &disposition, sizeof disposition);
    return CloseHandle(handle) && deleted;
}

int open_read(drive* on, const dos_name& name) {
    // A folder does not open at all without FILE_FLAG_BACKUP_SEMANTICS.
    return keep(open_plain(on, name, GENERIC_READ, OPEN_EXISTING, nullptr));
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
        if (!delete_opened(stale, read_only))
            return -1;
    } else if (!missing) {
        // A folder, a link or a file in use: no name to make a file under.
        return -1;
    }
    return create_new(on, name);
}

int create_new(drive* on, const dos_name& name) {
    // Its attributes are read for the check of what was made.
    return keep(open_plain(on, name, GENERIC_WRITE | FILE_READ_ATTRIBUTES, CREATE_NEW, nullptr));
}

int read(drive* /*on*/, int file, char* buffer, int size) {
    HANDLE handle = handle_of(file);
    DWORD count = 0;
    if (handle == nullptr || size < 0 ||
        !ReadFile(handle, buffer, static_cast<DWORD>(size), &count, nullptr))
        return -1;
    return static_cast<int>(count);
}

int write(drive* /*on*/, int file, const char* buffer, int size) {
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

int flush(drive* /*on*/, int file) {
    HANDLE handle = handle_of(file);
    return (handle != nullptr && FlushFileBuffers(handle)) ? 0 : -1;
}

int keep_settings(drive* /*on*/, int from, int to) {
    // A new file takes the folder's inherited permissions, as Windows gives
    // them, and the hidden and system attributes of the old one, as DOS
    // keeps them on an image; it has the archive attribute of a file
    // written.  Read-only is never copied: it would block the next run.
    HANDLE old_handle = handle_of(from);
    HANDLE new_handle = handle_of(to);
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
    return SetFileInformationByHandle(new_handle, FileBasicInfo, &basic, sizeof basic) ? 0 : -1;
}

int close(drive* /*on*/, int file) {
    HANDLE handle = handle_of(file);
    if (handle == nullptr)
        return -1;
    open_files[file] = nullptr;
    return CloseHandle(handle) ? 0 : -1;
}

int remove(drive* on, const dos_name& name) {
    bool read_only = false;
    HANDLE handle = open_to_move(on, name, &read_only);
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    return delete_opened(handle, read_only) ? 0 : -1;
}

int rename(drive* drive_on, const dos_name& old_name, const dos_name& new_name) {
    wchar_t wide[path_room];
    if (!wide_name(new_name, wide))
        return -1;
    // The whole name, in the spelling the old file had: a bare name would
    // be taken from the current folder.
    const wchar_t* file_name = spelt(*real_of(drive_on), wide + 3);
    int length = 3 + lstrlenW(file_name);
    union {
        FILE_RENAME_INFO info;
        char bytes[sizeof(FILE_RENAME_INFO) + path_room * sizeof(wchar_t)];
    } rename = {};
    if (length >= path_room)
        return -1;
    lstrcpynW(rename.info.FileName, wide, 4);
    lstrcpynW(rename.info.FileName + 3, file_name, path_room - 3);
    rename.info.ReplaceIfExists = FALSE;
    rename.info.RootDirectory = nullptr;
    rename.info.FileNameLength = static_cast<DWORD>(length) * sizeof(wchar_t);
    bool read_only = false;
    HANDLE handle = open_to_move(drive_on, old_name, &read_only);
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    bool renamed =
        SetFileInformationByHandle(handle, FileRenameInfo, &rename.info, sizeof rename) != 0;
    return CloseHandle(handle) && renamed ? 0 : -1;
}

// A root that holds twins says so; any other has nothing to add.
void explain(drive* on, const dos_name& /*name*/) {
    const real_drive* real = real_of(on);
    if (!real->refused)
        return;
    char names[2][path_room];
    for (int i = 0; i < 2; ++i) {
        if (WideCharToMultiByte(CP_ACP, 0, real->twins[i], -1, names[i], path_room, nullptr,
                                nullptr) == 0)
            names[i][0] = '\0';
    }
    say_twins(names[0], names[1]);
}

const drive_ops real_ops = {open_read, create, create_new,    remove, rename, read,
                            write,     flush,  keep_settings, close,  explain};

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
    real_drive* found = &drives[letter - 'A'];
    *found = real_drive();
    bool locked = false;
    if (!find_root(letter, found, &locked))
        return unusable_drive(letter, nullptr);
    if (!locked)
        return unusable_drive(letter, drive_not_locked);
    found->base = drive{&real_ops, letter};
    return &found->base;
}

bool real_drive_lock_name(char letter, char* name) {
    HANDLE root = open_root(letter);
    if (root == INVALID_HANDLE_VALUE)
        return false;
    bool named = folder_lock_name(root, name);
    CloseHandle(root);
    return named;
}
