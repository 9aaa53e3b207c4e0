// Holds a drive as a run of bootmend.exe holds it, for the tests of what
// another run, or another program, does meanwhile: reaches the drive of the
// letter given as a run's first operation does (its lock, and an image's
// file and the lock on its bytes), says "held" on standard output, and lets
// go when standard input ends.  Status 1 when the drive cannot be reached.
// Given a file's whole name ("D:\CONFIG.SYS") instead, it holds that file as
// another program may: open, and shared with nobody.
#include "config_update/upcase_char.h"
#include "platform/host/drive.h"
#include "platform/host/drive_lines.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// Reaches the thing to hold: the drive of a letter, or a file by its name.
bool hold(const char* what) {
    if (what[0] != '\0' && what[1] != '\0')
        return CreateFileA(what, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr) != INVALID_HANDLE_VALUE;
    char letter = upcase_char(what[0]);
    return letter >= 'A' && letter <= 'Z' && drive_usable(host_drive(letter));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] == '\0')
        return 2;
    if (!hold(argv[1]))
        return 1;
    const char held[] = "held\r\n";
    DWORD count = 0;
    if (!WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), held, sizeof held - 1, &count, nullptr))
        return 1;
    char byte = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &count, nullptr) && count == 1) {
    }
    return 0;
}
