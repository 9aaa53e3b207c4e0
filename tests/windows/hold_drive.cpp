// Holds a drive as a run of bootmend.exe holds it, for the tests of the
// wait: takes the named mutex of the drive letter given, says "held" on
// standard output, and lets go when standard input ends.
#include "config_update/upcase_char.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    char letter = upcase_char(argv[1][0]);
    if (letter < 'A' || letter > 'Z')
        return 2;
    char lock_name[] = "Local\\BOOTMEND-drive-?";
    lock_name[sizeof lock_name - 2] = letter;
    HANDLE lock = CreateMutexA(nullptr, FALSE, lock_name);
    if (lock == nullptr || WaitForSingleObject(lock, INFINITE) != WAIT_OBJECT_0)
        return 1;
    const char held[] = "held\r\n";
    DWORD count = 0;
    if (!WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), held, sizeof held - 1, &count, nullptr))
        return 1;
    char byte = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &count, nullptr) && count == 1) {
    }
    return ReleaseMutex(lock) ? 0 : 1;
}
