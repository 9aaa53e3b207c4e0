// The drives of the host programs (Linux, Windows) and of the in-memory
// disk: each drive is an object with a table of operations, and the
// functions of platform/platform.h (host_platform.cpp) find the drive of a
// name once and call through its table.  A kind of drive is a struct that
// begins with its drive, and keeps its own state after it: a folder
// (Linux), a real drive (Windows), a FAT disk image (both, platform/image/)
// or the in-memory disk; a drive that cannot be used is one more kind,
// whose operations all fail and which says why (drive_lines.h).  The run's
// drives stand in one table by letter (drive_table.cpp), which opens each
// at its first use through the host and ends them all at the end of the
// run.  An open file is the drive it is on and that drive's own number for
// it, so the kinds never share a range of numbers.
#ifndef BOOTMEND_PLATFORM_HOST_DRIVE_H
#define BOOTMEND_PLATFORM_HOST_DRIVE_H

#include "config_update/upcase_char.h"

#include <type_traits>

// The drive letters, A to Z.
const int letters = 26;

// A DOS name ("D:\CONFIG.SYS") taken apart: the whole name as given, its
// drive letter in upper case and the name within the drive.
struct dos_name {
    const char* whole;
    char letter; // 'A' to 'Z', or 0 when the name has no drive letter
    const char* file;
};

// Takes a name of the form "X:\rest" apart; a name of any other form gets
// letter 0 and file nullptr.  The rest is not looked at: each kind of
// drive holds its names to its own rules.
inline dos_name parse_dos_name(const char* name) {
    char letter = upcase_char(name[0]);
    if (letter < 'A' || letter > 'Z' || name[1] != ':' || name[2] != '\\')
        return dos_name{name, 0, nullptr};
    return dos_name{name, letter, name + 3};
}

struct drive;

// What a kind of drive does.  A file is the kind's own number for it, not
// negative; every call returns as its function in platform/platform.h does.
struct drive_ops {
    int (*open_read)(drive* on, const dos_name& name);
    int (*create)(drive* on, const dos_name& name);
    int (*create_new)(drive* on, const dos_name& name);
    int (*remove)(drive* on, const dos_name& name);
    // Both names are of this drive.
    int (*rename)(drive* on, const dos_name& from, const dos_name& to);
    int (*read)(drive* on, int file, char* buffer, int size);
    int (*write)(drive* on, int file, const char* buffer, int size);
    int (*flush)(drive* on, int file);
    // Both files are of this drive.
    int (*keep_settings)(drive* on, int from, int to);
    int (*close)(drive* on, int file);
    // Prints why the drive cannot be used, when it knows more than the core.
    void (*explain)(drive* on, const dos_name& name);
    // Ends the drive at the end of the run: closes what it holds (its
    // folder, image or lock) and gives back its storage.  The drive is not
    // used again.
    void (*end)(drive* on);
};

// A drive: the first member of its kind's struct, which holds the kind's
// own state after it.
struct drive {
    const drive_ops* ops;
    char letter; // upper case, or 0 for names without a drive letter
};

// The struct of the kind whose drive is on, its first member "base" (as
// each kind's static_assert of offsetof checks).
template <typename Kind>
Kind* as_kind(drive* on) {
    static_assert(std::is_standard_layout<Kind>::value, "a kind's struct begins with its drive");
    return reinterpret_cast<Kind*>(on);
}

// Where the drive of a letter stands in a table of letters + 1 drives: 1
// to 26 for 'A' to 'Z', 0 for names without a letter.
inline int letter_index(char letter) {
    return letter >= 'A' && letter <= 'Z' ? letter - 'A' + 1 : 0;
}

// How the host opens the drive of a letter ('A' to 'Z', or 0 for names
// without one) and takes its lock against other runs: the host's own part
// of the table (linux_drive.cpp, windows_drive.cpp, the in-memory disk's
// memory_platform.cpp).  Never nullptr: a drive that cannot be used is an
// unusable drive (drive_lines.h).
drive* open_host_drive(char letter);

// The drive of that letter (0 for a name without one), opened through the
// host at its first use in the run and kept in the table from then on: the
// run sees one state of the drive from its first operation to its last.
// Never nullptr.
drive* host_drive(char letter);

// The end of a run, for tests that make many runs in one process and for
// the Windows program's exit: forgets every open file, ends every drive of
// the table (which lets go of its lock) and forgets them.
void close_drives();

// Forgets every open file (host_platform.cpp); part of close_drives.
void forget_open_files();

// Where the calls find the drive of a letter: host_drive, unless another
// finder was put in its place, as a test does that wraps the host's drives
// in one of its own (a fault injector, say).  Returns the finder it
// replaces.
typedef drive* (*drive_finder)(char letter);
drive_finder find_drives_with(drive_finder replacement);

#endif
