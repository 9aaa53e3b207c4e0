// The file functions of platform/platform.h on the hosts: each finds the
// drive of its name, or of its file, and calls through the drive's table
// (drive.h).  The console is the host's own.
#include "platform/host/drive.h"
#include "platform/platform.h"

namespace {

// The program holds three files at a time; the tests hold a few more.
const int most_open_files = 64;

struct open_file {
    drive* on; // nullptr: a free slot
    int own;
};

open_file open_files[most_open_files];

drive_finder finder = host_drive;

drive* drive_of(const dos_name& name) {
    return finder(name.letter);
}

// Keeps what a drive opened as one of the program's files.  A drive's file
// for which no slot is left is closed again.
plat_file add_open_file(drive* on, int own) {
    if (own < 0)
        return -1;
    for (int slot = 0; slot < most_open_files; ++slot) {
        if (open_files[slot].on == nullptr) {
            open_files[slot] = open_file{on, own};
            return slot;
        }
    }
    on->ops->close(on, own);
    return -1;
}

const open_file* file_of(plat_file file) {
    if (file < 0 || file >= most_open_files || open_files[file].on == nullptr)
        return nullptr;
    return &open_files[file];
}

template <typename Open>
plat_file open_with(const char* name, Open open) {
    dos_name parsed = parse_dos_name(name);
    drive* on = drive_of(parsed);
    return add_open_file(on, open(on, parsed));
}

} // namespace

drive_finder find_drives_with(drive_finder replacement) {
    drive_finder replaced = finder;
    finder = replacement;
    return replaced;
}

void forget_open_files() {
    for (open_file& each : open_files)
        each = open_file{nullptr, -1};
}

plat_file plat_open_read(const char* name) {
    return open_with(
        name, [](drive* on, const dos_name& parsed) { return on->ops->open_read(on, parsed); });
}

plat_file plat_create(const char* name) {
    return open_with(name,
                     [](drive* on, const dos_name& parsed) { return on->ops->create(on, parsed); });
}

plat_file plat_create_new(const char* name) {
    return open_with(
        name, [](drive* on, const dos_name& parsed) { return on->ops->create_new(on, parsed); });
}

int plat_read(plat_file file, char* buffer, int size) {
    const open_file* opened = file_of(file);
    return opened == nullptr ? -1 : opened->on->ops->read(opened->on, opened->own, buffer, size);
}

int plat_write(plat_file file, const char* buffer, int size) {
    const open_file* opened = file_of(file);
    return opened == nullptr ? -1 : opened->on->ops->write(opened->on, opened->own, buffer, size);
}

int plat_flush(plat_file file) {
    const open_file* opened = file_of(file);
    return opened == nullptr ? -1 : opened->on->ops->flush(opened->on, opened->own);
}

int plat_keep_settings(plat_file from, plat_file to) {
    const open_file* old_file = file_of(from);
    const open_file* new_file = file_of(to);
    if (old_file == nullptr || new_file == nullptr || old_file->on != new_file->on)
        return -1;
    return old_file->on->ops->keep_settings(old_file->on, old_file->own, new_file->own);
}

int plat_close(plat_file file) {
    const open_file* opened = file_of(file);
    if (opened == nullptr)
        return -1;
    open_file closing = *opened;
    open_files[file] = open_file{nullptr, -1};
    return closing.on->ops->close(closing.on, closing.own);
}

int plat_delete(const char* name) {
    dos_name parsed = parse_dos_name(name);
    drive* on = drive_of(parsed);
    return on->ops->remove(on, parsed);
}

int plat_rename(const char* old_name, const char* new_name) {
    dos_name from = parse_dos_name(old_name);
    dos_name to = parse_dos_name(new_name);
    drive* on = drive_of(from);
    // A rename never moves a file to another drive.
    if (from.letter != to.letter)
        return -1;
    return on->ops->rename(on, from, to);
}

void plat_explain(const char* name) {
    dos_name parsed = parse_dos_name(name);
    drive* on = drive_of(parsed);
    on->ops->explain(on, parsed);
}
