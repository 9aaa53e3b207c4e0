// The platform on DOS 2.0 and later, through the functions of INT 21h.
// A .COM program has one segment for code, data and stack, so every pointer
// is an offset that DS and ES already cover.
#include "platform/platform.h"

namespace {

enum dos_function {
    disk_free_space = 0x3600,
    create_file = 0x3C00,
    open_file = 0x3D00, // AL 0: for reading
    close_file = 0x3E00,
    read_file = 0x3F00,
    write_file = 0x4000,
    delete_file = 0x4100,
    position_from_here = 0x4201,
    get_attributes = 0x4300,
    set_attributes = 0x4301,
    get_device_information = 0x4400,
    rename_file = 0x5600,
    commit_file = 0x6800,
};

const int read_only = 0x01; // attribute bits
const int hidden_and_system = 0x06;
const int archive = 0x20;
const int is_device = 0x80; // device information: not a file on a disk
const int null_device = is_device | 0x04;
const int drive_bits = 0x3F; // device information of a file: its drive, 0 for A
const int invalid_function = 1;
const int file_not_found = 2;
const plat_file standard_input = 0;
const plat_file standard_output = 1;

// Each call hands DOS the registers its function reads and gives back AX,
// or minus the error code when DOS sets the carry flag.

// DOS keeps a file's attributes by its name only, so the files the program
// opened are named here by their handles; a process has 20 of them.
const int handle_count = 20;
const char* file_names[handle_count];

// The attributes the file of this handle gets at its close, if any: a run
// makes one file to replace another.
plat_file attributes_for = -1;
unsigned short attributes_kept;

// A call about a file by its name in DS:DX, with CX 0 (no attributes for a
// create) and the new name in ES:DI for a rename.
int dos_name(unsigned short ax, const char* name, const char* new_name = nullptr) {
    bool failed;
    unsigned short cx = 0;
    asm volatile("int $0x21"
                 : "+a"(ax), "=@ccc"(failed), "+c"(cx)
                 : "d"(name), "D"(new_name)
                 : "memory");
    return failed ? -ax : ax;
}

// A call about an open file in BX, with a buffer in DS:DX and a count in CX.
int dos_file(unsigned short ax, plat_file file, const char* buffer = nullptr, int count = 0) {
    bool failed;
    asm volatile("int $0x21"
                 : "+a"(ax), "=@ccc"(failed)
                 : "b"(file), "d"(buffer), "c"(count)
                 : "memory");
    return failed ? -ax : ax;
}

// Gives the file these attributes; returns 0, or minus the error code.
int give_attributes(const char* name, unsigned short cx) {
    bool failed;
    unsigned short ax = set_attributes;
    asm volatile("int $0x21" : "+a"(ax), "=@ccc"(failed) : "c"(cx), "d"(name) : "memory");
    return failed ? -ax : 0;
}

// The attributes of the file, or minus the error code.
int dos_attributes(const char* name) {
    bool failed;
    unsigned short ax = get_attributes;
    unsigned short cx;
    asm volatile("int $0x21" : "+a"(ax), "=@ccc"(failed), "=c"(cx) : "d"(name) : "memory");
    return failed ? -ax : cx;
}

// DOS refuses to empty or to delete a read-only file, and so must the
// program; DOSBox lets both happen, so the attribute is asked first.
bool is_read_only(const char* name) {
    int attributes = dos_attributes(name);
    return attributes >= 0 && (attributes & read_only) != 0;
}

// What DOS knows of the handle (in DX), or minus the error code.
int device_information(plat_file file) {
    bool failed;
    unsigned short ax = get_device_information;
    unsigned short dx;
    asm volatile("int $0x21" : "+a"(ax), "=@ccc"(failed), "=d"(dx) : "b"(file) : "memory");
    return failed ? -ax : dx;
}

// Whether nothing has been written to the file yet.
bool at_start(plat_file file) {
    bool failed;
    unsigned short ax = position_from_here;
    unsigned short dx = 0;
    asm volatile("int $0x21" : "+a"(ax), "=@ccc"(failed), "+d"(dx) : "b"(file), "c"(0) : "memory");
    return !failed && (ax | dx) == 0;
}

// Whether the disk that holds the file has no free cluster left.
bool on_full_disk(plat_file file) {
    int information = device_information(file);
    if (information < 0 || (information & is_device) != 0)
        return false;
    bool failed;
    unsigned short ax = disk_free_space;
    unsigned short free_clusters;
    asm volatile("int $0x21"
                 : "+a"(ax), "=@ccc"(failed), "=b"(free_clusters)
                 : "d"((information & drive_bits) + 1)
                 : "cx", "memory");
    return ax != 0xFFFF && free_clusters == 0;
}

int zero_or_failure(int result) {
    return result < 0 ? -1 : 0;
}

// Opens or creates the file, and keeps its name.
plat_file named_file(unsigned short function, const char* name) {
    int result = dos_name(function, name);
    if (result < 0)
        return -1;
    if (result < handle_count)
        file_names[result] = name;
    return result;
}

} // namespace

plat_file plat_open_read(const char* name) {
    return named_file(open_file, name);
}

plat_file plat_create(const char* name) {
    if (is_read_only(name))
        return -1;
    return named_file(create_file, name);
}

plat_file plat_create_new(const char* name) {
    // DOS 2.0 has no create that fails on an existing file: only a name
    // that DOS positively does not find may be created.
    if (dos_attributes(name) != -file_not_found)
        return -1;
    return named_file(create_file, name);
}

int plat_read(plat_file file, char* buffer, int size) {
    int count = dos_file(read_file, file, buffer, size);
    return count < 0 ? -1 : count;
}

int plat_write(plat_file file, const char* buffer, int size) {
    // A write of no bytes would cut the file off here.
    if (size == 0)
        return 0;
    // DOSBox takes the first write to an empty file on a disk without a
    // free cluster as done, and the bytes go nowhere; DOS writes none.
    if (at_start(file) && on_full_disk(file))
        return -1;
    // DOS reports a full disk as a short count with the carry clear.
    return dos_file(write_file, file, buffer, size) == size ? 0 : -1;
}

int plat_flush(plat_file file) {
    // DOS 3.3 and later put the file's buffers and its directory entry on
    // the disk here; before them the call is unknown, and the close that
    // follows does the same.
    int result = dos_file(commit_file, file);
    return result < 0 && result != -invalid_function ? -1 : 0;
}

int plat_keep_settings(plat_file from, plat_file to) {
    if (static_cast<unsigned>(from) >= handle_count || static_cast<unsigned>(to) >= handle_count)
        return -1;
    int attributes = dos_attributes(file_names[from]);
    if (attributes < 0)
        return -1;
    // Read-only is not kept: the next run could not replace the file.
    // Archive as on every file DOS has written; a file with neither of the
    // others needs no call.
    attributes_kept = (attributes & hidden_and_system) | archive;
    attributes_for = (attributes & hidden_and_system) != 0 ? to : -1;
    return 0;
}

int plat_close(plat_file file) {
    int result = dos_file(close_file, file);
    // Only now: the close writes the file's folder entry, and a DOS may
    // write it with the attributes it had at the open.
    if (result >= 0 && file == attributes_for)
        result = give_attributes(file_names[file], attributes_kept);
    return zero_or_failure(result);
}

int plat_delete(const char* name) {
    if (is_read_only(name))
        return -1;
    return zero_or_failure(dos_name(delete_file, name));
}

int plat_rename(const char* old_name, const char* new_name) {
    // DOS itself refuses a new name that is taken.
    return zero_or_failure(dos_name(rename_file, old_name, new_name));
}

void plat_print(const char* text) {
    // DOS text form: each LF goes out as CR LF.
    for (; *text != '\0'; ++text) {
        if (*text == '\n')
            dos_file(write_file, standard_output, "\r", 1);
        dos_file(write_file, standard_output, text, 1);
    }
}

int plat_read_console_byte() {
    // A line at a time: DOSBox's console hands out the LF after ENTER's CR
    // only to a read that has room for it, so a read of one byte would
    // wait for ever.
    static char line[128];
    static int next;
    static int end;
    if (next == end) {
        // DOS reads NUL as the end, DOSBox as zero bytes without end.
        int information = device_information(standard_input);
        if (information >= 0 && (information & null_device) == null_device)
            return -1;
        next = 0;
        end = dos_file(read_file, standard_input, line, sizeof line);
        if (end <= 0) {
            end = 0;
            return -1;
        }
    }
    return static_cast<unsigned char>(line[next++]);
}

// BOOTMEND.COM has no room for lines of its own beside the core's.
void plat_explain(const char* /*name*/) {}
