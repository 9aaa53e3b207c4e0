// Holds a drive as a run of bootmend.exe holds it, for the tests of the
// wait: takes the named mutex of the drive letter given, says "held" on
// standard output, and lets go when standard input ends.  Given a file's
// whole name ("D:\CONFIG.SYS") instead, it holds that file as another
// program may: open, and shared with nobody.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// The named mutex of a drive letter, taken; nullptr on failure.
HANDLE take_drive(char letter) {
    if (letter >= 'a' && letter <= 'z')
        letter = static_cast<char>(letter - 32);
    if (letter < 'A' || letter > 'Z')
        return nullptr;
    char lock_name[] = "Local\\BOOTMEND-drive-?";
    lock_name[sizeof lock_name - 2] = letter;
    HANDLE lock = CreateMutexA(nullptr, FALSE, lock_name);
    if (lock == nullptr || WaitForSingleObject(lock, INFINITE) != WAIT_OBJECT_0)
        return nullptr;
    return lock;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] == '\0')
        return 2;
    bool file = argv[1][1] != '\0';
    HANDLE held_thing = file ? CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                             : take_drive(argv[1][0]);
    if (held_thing == nullptr || held_thing == INVALID_HANDLE_VALUE)
        return 1;
    const char held[] = "held\r\n";
    DWORD count = 0;
    if (!WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), held, sizeof held - 1, &count, nullptr))
        return 1;
    char byte = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &count, nullptr) && count == 1) {
    }
    return (file ? CloseHandle(held_thing) : ReleaseMutex(held_thing)) ? 0 : 1;
}
