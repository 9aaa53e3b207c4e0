// What the Windows contract disks share: drive D's root emptied, a file
// written on it, its entries as the contract names them (names in upper
// case, as a disk that holds no twins of a name shows them), and whether
// another run could take the drive's lock now.
#ifndef BOOTMEND_TESTS_CONTRACT_WINDOWS_DRIVE_D_H
#define BOOTMEND_TESTS_CONTRACT_WINDOWS_DRIVE_D_H

#include "platform/windows/windows_drive.h"

#include <cctype>
#include <map>
#include <stdexcept>
#include <string>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

inline void write_file(const std::string& path, const std::string& bytes) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    bool whole =
        file != INVALID_HANDLE_VALUE &&
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
        written == bytes.size();
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    if (!whole)
        throw std::runtime_error("cannot write " + path);
}

inline std::string read_file(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot read " + path);
    std::string bytes;
    char block[4096];
    DWORD count = 0;
    while (ReadFile(file, block, sizeof block, &count, nullptr) && count > 0)
        bytes.append(block, count);
    CloseHandle(file);
    return bytes;
}

// Calls each(data) for every entry of D:\ but "." and "..".
template <typename Each>
void each_entry(Each each) {
    WIN32_FIND_DATAA found;
    HANDLE listing = FindFirstFileA("D:\\*", &found);
    if (listing == INVALID_HANDLE_VALUE)
        return;
    do {
        std::string name = found.cFileName;
        if (name != "." && name != "..")
            each(found);
    } while (FindNextFileA(listing, &found));
    FindClose(listing);
}

inline void empty_drive() {
    each_entry([](const WIN32_FIND_DATAA& found) {
        std::string path = std::string("D:\\") + found.cFileName;
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        bool gone = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                        ? RemoveDirectoryA(path.c_str())
                        : DeleteFileA(path.c_str());
        if (!gone)
            throw std::runtime_error("cannot remove " + path);
    });
}

inline std::map<std::string, std::string> drive_entries() {
    std::map<std::string, std::string> found;
    each_entry([&found](const WIN32_FIND_DATAA& entry) {
        std::string name = entry.cFileName;
        for (char& c : name)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::string& kind = found[name];
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            kind = "folder";
        else
            kind =
                ((entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? "read-only " : "file ") +
                read_file(std::string("D:\\") + entry.cFileName);
    });
    return found;
}

// Whether another run could take the lock of the drive of that letter now:
// asked on a thread of its own, as the lock is the owning thread's again
// whenever it asks.
inline bool drive_lock_free(char letter) {
    struct asked {
        char name[lock_name_room];
        bool free;
    } question = {};
    if (!drive_lock_name(letter, question.name))
        throw std::runtime_error("the drive's lock has no name");
    auto ask = [](void* context) -> DWORD {
        auto* q = static_cast<asked*>(context);
        HANDLE lock = CreateMutexA(nullptr, FALSE, q->name);
        if (lock == nullptr)
            return 1;
        DWORD waited = WaitForSingleObject(lock, 0);
        q->free = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
        if (q->free)
            ReleaseMutex(lock);
        CloseHandle(lock);
        return 0;
    };
    HANDLE thread = CreateThread(nullptr, 0, ask, &question, 0, nullptr);
    if (thread == nullptr || WaitForSingleObject(thread, INFINITE) != WAIT_OBJECT_0)
        throw std::runtime_error("cannot ask for the lock");
    CloseHandle(thread);
    return question.free;
}

#endif
