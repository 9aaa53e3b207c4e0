#include "platform/host/drive_lines.h"

#include "platform/platform.h"

namespace {

struct line_of {
    drive_trouble trouble;
    const char* line;
};

const line_of lines[] = {
    {drive_unmapped, "Set BOOTMEND_DRIVE_@ to the folder or disk image that serves as drive @.\n"},
    {drive_names_nothing, "BOOTMEND_DRIVE_@ names no folder and no disk image.\n"},
    {drive_names_no_image, "BOOTMEND_DRIVE_@ names no disk image.\n"},
    {drive_not_locked, "Drive @ cannot be locked against other runs.\n"},
    {drive_folder_not_locked, "The folder of drive @ cannot be locked against other runs.\n"},
    {drive_image_not_locked, "The image of drive @ cannot be locked against other runs.\n"},
    {drive_image_read_only, "The image of drive @ cannot be opened for writing.\n"},
    {drive_image_in_use, "The image of drive @ is in use by another program.\n"},
    {drive_image_not_opened, "The image of drive @ cannot be opened.\n"},
    {drive_device_read_only, "The device of drive @ cannot be opened for writing.\n"},
    {drive_device_in_use,
     "The device of drive @ is in use: unmount it, or end the program that holds it.\n"},
    {drive_device_not_locked, "The device of drive @ cannot be locked against other runs.\n"},
    {drive_device_no_medium, "The device of drive @ holds no medium.\n"},
    {drive_device_blocks, "The volume of drive @ does not lie in whole sectors of its device.\n"},
};

const int letters = 26;

struct unusable {
    drive base;
    const char* line;
};

// Index 0 serves names without a drive letter.
unusable unusable_drives[letters + 1];

int index_of(char letter) {
    return letter >= 'A' && letter <= 'Z' ? letter - 'A' + 1 : 0;
}

int no_file(drive* /*on*/, const dos_name& /*name*/) {
    return -1;
}

int no_rename(drive* /*on*/, const dos_name& /*from*/, const dos_name& /*to*/) {
    return -1;
}

int no_bytes(drive* /*on*/, int /*file*/, char* /*buffer*/, int /*size*/) {
    return -1;
}

int no_write(drive* /*on*/, int /*file*/, const char* /*buffer*/, int /*size*/) {
    return -1;
}

int no_call(drive* /*on*/, int /*file*/) {
    return -1;
}

int no_settings(drive* /*on*/, int /*from*/, int /*to*/) {
    return -1;
}

void explain(drive* on, const dos_name& /*name*/) {
    const char* line = unusable_drives[index_of(on->letter)].line;
    if (line != nullptr)
        say_with_letter(line, on->letter);
}

const drive_ops unusable_ops = {no_file,  no_file, no_file,     no_file, no_rename, no_bytes,
                                no_write, no_call, no_settings, no_call, explain};

} // namespace

const char* trouble_line(drive_trouble trouble) {
    for (const line_of& each : lines) {
        if (each.trouble == trouble)
            return each.line;
    }
    return nullptr;
}

void say_with_letter(const char* line, char letter) {
    char text[160];
    unsigned at = 0;
    for (; line[at] != '\0' && at + 1 < sizeof text; ++at)
        text[at] = line[at] == '@' ? letter : line[at];
    text[at] = '\0';
    plat_print(text);
}

void say_waiting(char letter) {
    say_with_letter("Waiting for another run on drive @ to end.\n", letter);
}

void say_twins(const char* one, const char* other) {
    const char* const line = "Both %s and %s are there: keep one of them and run BOOTMEND again.\n";
    const char* names[] = {one, other};
    int next = 0;
    // Room for two of the longest names of a folder.
    char text[600];
    unsigned at = 0;
    for (const char* c = line; *c != '\0' && at + 1 < sizeof text; ++c) {
        if (c[0] != '%' || c[1] != 's' || next == 2) {
            text[at++] = *c;
            continue;
        }
        for (const char* n = names[next++]; *n != '\0' && at + 1 < sizeof text; ++n)
            text[at++] = *n;
        ++c;
    }
    text[at] = '\0';
    plat_print(text);
}

drive* unusable_drive(char letter, const char* line) {
    int index = index_of(letter);
    unusable* made = &unusable_drives[index];
    made->base = drive{&unusable_ops, index == 0 ? '\0' : letter};
    made->line = line;
    return &made->base;
}

bool drive_usable(const drive* on) {
    return on->ops != &unusable_ops;
}

drive* unusable_drive(char letter, drive_trouble trouble) {
    return unusable_drive(letter, trouble_line(trouble));
}
