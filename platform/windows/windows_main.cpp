// The Windows program's entry: first the settings of the process that keep
// the run's files and messages where they belong, then the run.
#include "app/bootmend_main.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// Ctrl-C, Ctrl-Break, a closed console, a logoff or a shutdown end the run
// at once with status 1, as a kill would: the files are left as they stand
// at that moment, which the update keeps safe at every point, and nothing
// runs that could still print or write.
BOOL WINAPI end_run(DWORD event) {
    static_cast<void>(event);
    TerminateProcess(GetCurrentProcess(), 1);
    return TRUE;
}

// Whether a standard handle stands for something open.  A handle the parent
// closed, or never gave, might later be the number of a file the run opens,
// and the lines printed would go into that file.
bool usable(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return false;
    SetLastError(NO_ERROR);
    return GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

// Puts the null device in the place of every standard handle that is
// missing.  Returns false when one could not be put there.
bool standard_handles_open() {
    const DWORD kinds[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (DWORD kind : kinds) {
        if (usable(GetStdHandle(kind)))
            continue;
        HANDLE null_device =
            CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
        if (null_device == INVALID_HANDLE_VALUE)
            return false;
        if (!SetStdHandle(kind, null_device)) {
            CloseHandle(null_device);
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // A drive with no disk, or a letter whose folder is gone, fails the
    // open and gives the run's own message, never a dialog box that waits
    // for a click nobody may be there to give.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    // Without the handler a Ctrl-C still ends the run, with the system's
    // status: that is no reason to refuse the run.
    SetConsoleCtrlHandler(end_run, TRUE);
    if (!standard_handles_open())
        return 1;
    return bootmend_main(argc, argv);
}
