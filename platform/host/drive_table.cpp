// The run's drives, one for each letter and one for names without a
// letter, each opened through the host at its first use and ended at the
// end of the run (drive.h).
#include "platform/host/drive.h"

namespace {

// Index 0 serves names without a drive letter; nullptr: not opened yet.
drive* opened[letters + 1];

} // namespace

drive* host_drive(char letter) {
    int index = letter_index(letter);
    if (opened[index] == nullptr)
        opened[index] = open_host_drive(index == 0 ? '\0' : letter);
    return opened[index];
}

void close_drives() {
    forget_open_files();
    for (drive*& each : opened) {
        if (each != nullptr)
            each->ops->end(each);
        each = nullptr;
    }
}
