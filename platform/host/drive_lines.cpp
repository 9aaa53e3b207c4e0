#include "platform/host/drive_lines.h"

#include "platform/platform.h"

#include <cstddef>

namespace {

struct line_of {
    drive_trouble trouble;
    const char* line;
};

const line_of lines[] = {
#define BOOTMEND_DRIVE_ROW(code, line) {code, line},
    BOOTMEND_DRIVE_LINES(BOOTMEND_DRIVE_ROW)
#undef BOOTMEND_DRIVE_ROW
};

// The longest line with its names, each shorter than a folder's name may
// be (256 bytes), and its terminating zero.
const unsigned line_room = 1024;

struct unusable {
    drive base;
    drive_trouble trouble;
    const char* name;           // or nullptr
    void (*let_go)(void* held); // or nullptr
    void* held;
};
static_assert(offsetof(unusable, base) == 0, "an unusable drive begins with its drive");

// Index 0 serves names without a drive letter.
unusable unusable_drives[letters + 1];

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
    const unusable* it = as_kind<unusable>(on);
    say_line(it->trouble, on->letter, it->name);
}

void end(drive* on) {
    unusable* ended = as_kind<unusable>(on);
    if (ended->let_go != nullptr)
        ended->let_go(ended->held);
    ended->let_go = nullptr;
    ended->held = nullptr;
}

const drive_ops unusable_ops = {no_file,  no_file, no_file,     no_file, no_rename, no_bytes,
                                no_write, no_call, no_settings, no_call, explain,   end};

// Copies text into room of that size from at on, as far as there is room
// for it and the terminating zero, which ends it; returns where it ended.
unsigned copy_into(char* room, unsigned at, const char* text, unsigned size = line_room) {
    for (; *text != '\0' && at + 1 < size; ++text)
        room[at++] = *text;
    room[at] = '\0';
    return at;
}

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}

// Whether two names are one, whatever their case.
bool same_name(const char* one, const char* other) {
    for (; *one != '\0' && upper(*one) == upper(*other); ++one, ++other) {
    }
    return *one == *other;
}

} // namespace

const char* trouble_line(drive_trouble trouble) {
    for (const line_of& each : lines) {
        if (each.trouble == trouble)
            return each.line;
    }
    return nullptr;
}

void say_line(drive_trouble trouble, char letter, const char* first_name, const char* second_name) {
    say_line_text(trouble_line(trouble), letter, first_name, second_name);
}

// The line is printed whole, with one call: a reader sees it at once.
void say_line_text(const char* line, char letter, const char* first_name, const char* second_name) {
    if (line == nullptr)
        return;
    const char* names[2] = {first_name, second_name};
    int named = 0;
    char text[line_room];
    unsigned at = 0;
    for (const char* c = line; *c != '\0' && at + 1 < line_room; ++c) {
        if (c[0] == '%' && c[1] == 's') {
            const char* name = named < 2 ? names[named++] : nullptr;
            at = copy_into(text, at, name != nullptr ? name : "");
            ++c;
            continue;
        }
        text[at++] = *c == '@' ? letter : *c;
    }
    text[at] = '\0';
    plat_print(text);
}

drive* unusable_drive(char letter, drive_trouble trouble, const char* name,
                      void (*let_go)(void* held), void* held) {
    int index = letter_index(letter);
    unusable* made = &unusable_drives[index];
    *made = unusable{drive{&unusable_ops, index == 0 ? '\0' : letter}, trouble, name, let_go, held};
    return &made->base;
}

void note_failure(failure_note* note, drive_trouble trouble, const char* about, const char* first,
                  const char* second) {
    note->trouble = trouble;
    const unsigned room = noted_name_room;
    copy_into(note->about, 0, about != nullptr ? about : "", room);
    copy_into(note->first, 0, first != nullptr ? first : "", room);
    note->second = second;
}

void say_noted(failure_note* note, char letter, const dos_name& name) {
    if (note->about[0] == '\0' || (name.file != nullptr && same_name(note->about, name.file)))
        say_line(note->trouble, letter, note->first, note->second);
    note->trouble = drive_fine;
}

bool drive_usable(const drive* on) {
    return on->ops != &unusable_ops;
}
