/*
 * Stands between a caller and the host's real drives, passing file calls on while counting them,
 * failing a chosen one and modelling what would survive a power loss. A counted call goes through
 * begin_operation, then usually the real drive, then a change to the durable model, and leaves
 * through end_operation, which adds a copy of that model to the history. All of this shares one
 * state, which reset replaces whole. So a run needs install and reset first, then laid for each
 * entry, and the fault and read limit set after the reset.
 */
#include "tests/faults/fault_drive.h"

#include "config_update/upcase_char.h"

#include <algorithm>
#include <cstddef>
#include <memory>

namespace fault_drive {
namespace {

// A file's number for callers is its index in the state's list, while own is the number the real
// drive gave it. Closed entries stay in the list, so a number is not given out twice between
// resets.
struct wrapped_file {
    bool open;
    drive* real;
    int own;
    std::string name; // as the disks key it
    bool writing;
    std::string bytes; // written so far
};

// The history begins with one empty model, so element 0 is there even when nothing is laid.
struct fault_state {
    memory_disk::files durable;
    std::vector<memory_disk::files> history{memory_disk::files()};
    std::vector<wrapped_file> files;
    int operations = 0;
    int failing = 0;
    int read_chunk = 0;
};

fault_state& state() {
    static fault_state faults;
    return faults;
}

// A wrapper around one real drive of the host's table.
struct wrapper {
    drive base;
    drive* real;
};
static_assert(offsetof(wrapper, base) == 0, "a wrapper begins with its drive");

// One for each real drive wrapped since the last reset; they stay where
// they are, so a drive found again is found in the same wrapper.
std::vector<std::unique_ptr<wrapper>> wrappers;
// Null until install has run; wrapped_drive asks it for the real drive.
drive_finder host_finder;

drive* real_of(drive* on) {
    return as_kind<wrapper>(on)->real;
}

// Counts one operation; false when it is the one that must fail.
bool begin_operation() {
    // The count goes up before the comparison, so the first operation is 1 and a failing value of
    // 0 matches none. With failing at 3, two operations pass and the third returns false.
    return ++state().operations != state().failing;
}

// Each counted operation must leave through here exactly once, failed or not, or element N of the
// history would no longer belong to operation N. The model must be changed before the call, as the
// copy is taken here.
template <typename Result>
Result end_operation(Result result) {
    state().history.push_back(state().durable);
    return result;
}

// The pointer holds only until another file is opened, since the list may then move. A negative,
// unknown or closed number gives null.
wrapped_file* file_of(int file) {
    auto& files = state().files;
    if (file < 0 || static_cast<size_t>(file) >= files.size() ||
        !files[static_cast<size_t>(file)].open)
        return nullptr;
    return &files[static_cast<size_t>(file)];
}

int wrap_file(drive* real, int own, const dos_name& name, bool writing) {
    if (own < 0)
        return -1;
    // The name is kept as a key so that flush can find the file's entry in the model later.
    state().files.push_back(wrapped_file{true, real, own, key(name.whole), writing, {}});
    return static_cast<int>(state().files.size() - 1);
}

int open_read(drive* on, const dos_name& name) {
    if (!begin_operation())
        return end_operation(-1);
    drive* real = real_of(on);
    return end_operation(wrap_file(real, real->ops->open_read(real, name), name, false));
}

// A file made new is there at once, empty until its flush.
int made(drive* real, int own, const dos_name& name) {
    int file = wrap_file(real, own, name, true);
    if (file >= 0)
        state().durable[key(name.whole)] = memory_disk::entry();
    return end_operation(file);
}

int create(drive* on, const dos_name& name) {
    if (!begin_operation())
        return end_operation(-1);
    drive* real = real_of(on);
    return made(real, real->ops->create(real, name), name);
}

int create_new(drive* on, const dos_name& name) {
    if (!begin_operation())
        return end_operation(-1);
    drive* real = real_of(on);
    return made(real, real->ops->create_new(real, name), name);
}

int remove(drive* on, const dos_name& name) {
    if (!begin_operation())
        return end_operation(-1);
    drive* real = real_of(on);
    int result = real->ops->remove(real, name);
    if (result == 0)
        state().durable.erase(key(name.whole));
    return end_operation(result);
}

int rename(drive* on, const dos_name& from, const dos_name& to) {
    if (!begin_operation())
        return end_operation(-1);
    drive* real = real_of(on);
    int result = real->ops->rename(real, from, to);
    auto& durable = state().durable;
    auto moved = durable.find(key(from.whole));
    if (result == 0 && moved != durable.end()) {
        // Copied out first, because erase ends the iterator's life. Erasing before storing also
        // keeps the entry when both names have the same key, and an entry already under the new
        // name is replaced.
        memory_disk::entry entry = moved->second;
        durable.erase(moved);
        durable[key(to.whole)] = entry;
    }
    return end_operation(result);
}

int read(drive* /*on*/, int file, char* buffer, int size) {
    wrapped_file* opened = file_of(file);
    // begin_operation stands first so that a call with a bad file number is counted too.
    if (!begin_operation() || opened == nullptr)
        return end_operation(-1);
    if (state().read_chunk > 0)
        size = std::min(size, state().read_chunk);
    return end_operation(opened->real->ops->read(opened->real, opened->own, buffer, size));
}

int write(drive* /*on*/, int file, const char* buffer, int size) {
    bool allowed = begin_operation();
    wrapped_file* opened = file_of(file);
    if (opened == nullptr || size < 0)
        return end_operation(-1);
    // A failing write of 5 bytes still passes 2 to the real drive and then returns -1. Those 2
    // join the file's bytes, so a later flush makes them durable.
    int count = allowed ? size : size / 2;
    int result = opened->real->ops->write(opened->real, opened->own, buffer, count);
    if (result == 0)
        opened->bytes.append(buffer, static_cast<size_t>(count));
    return end_operation(allowed ? result : -1);
}

int flush(drive* /*on*/, int file) {
    wrapped_file* opened = file_of(file);
    if (!begin_operation() || opened == nullptr)
        return end_operation(-1);
    int result = opened->real->ops->flush(opened->real, opened->own);
    auto& durable = state().durable;
    // The entry must still be under the name the file was made with: flushing a file since removed
    // or renamed must not bring the old name back. Only the bytes are replaced, by everything
    // written since the file was made.
    if (result == 0 && opened->writing && durable.count(opened->name) != 0)
        durable[opened->name].bytes = opened->bytes;
    return end_operation(result);
}

int keep_settings(drive* /*on*/, int from, int to) {
    wrapped_file* old_file = file_of(from);
    wrapped_file* new_file = file_of(to);
    if (!begin_operation() || old_file == nullptr || new_file == nullptr)
        return end_operation(-1);
    drive* real = old_file->real;
    return end_operation(real->ops->keep_settings(real, old_file->own, new_file->own));
}

// A close that fails has closed the file all the same.
int close(drive* /*on*/, int file) {
    bool allowed = begin_operation();
    wrapped_file* opened = file_of(file);
    if (opened == nullptr)
        return end_operation(-1);
    // Marked closed before the real close is asked, so the number is dead whatever that returns.
    // Bytes not flushed by now never reach the durable model.
    opened->open = false;
    int result = opened->real->ops->close(opened->real, opened->own);
    return end_operation(allowed ? result : -1);
}

void explain(drive* on, const dos_name& name) {
    drive* real = real_of(on);
    real->ops->explain(real, name);
}

// The host's table ends the real drive; the wrapper is its own.
void end(drive* /*on*/) {}

const drive_ops fault_ops = {open_read, create, create_new,    remove, rename,  read,
                             write,     flush,  keep_settings, close,  explain, end};

drive* wrapped_drive(char letter) {
    drive* real = host_finder(letter);
    // Matched by the real drive, not the letter, so repeated finds give callers the same pointer.
    for (const std::unique_ptr<wrapper>& each : wrappers) {
        if (each->real == real)
            return &each->base;
    }
    wrappers.push_back(std::make_unique<wrapper>(wrapper{drive{&fault_ops, letter}, real}));
    return &wrappers.back()->base;
}

} // namespace

void install() {
    // Only the first call swaps the finder. A second swap would put wrapped_drive itself in
    // host_finder, and it would then call itself without end.
    if (host_finder == nullptr)
        host_finder = find_drives_with(wrapped_drive);
}

// Drive pointers handed out earlier die with the wrappers, so the host's drives are to be closed
// before this and found anew. The finder stays installed.
void reset() {
    state() = fault_state();
    wrappers.clear();
}

void laid(const std::string& name, const memory_disk::entry& entry) {
    state().durable[key(name)] = entry;
    // The history shrinks back to one element, the disk as laid so far, so this belongs before the
    // first operation.
    state().history.assign(1, state().durable);
}

int operations() {
    return state().operations;
}

// Counted from 1 since the last reset; a number already passed fails nothing.
void fail_operation(int n) {
    state().failing = n;
}

void set_read_chunk(int bytes) {
    state().read_chunk = bytes;
}

int open_files() {
    const auto& files = state().files;
    return static_cast<int>(std::count_if(files.begin(), files.end(),
                                          [](const wrapped_file& file) { return file.open; }));
}

// This is the live history, not a copy: it grows with each operation and a reset empties it.
const std::vector<memory_disk::files>& after_each_operation() {
    return state().history;
}

// "D:\config.sys" and "D:\Config.Sys" both give "D:\CONFIG.SYS", so the model holds one entry for
// them.
std::string key(const std::string& name) {
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(), upcase_char);
    return upper;
}

std::string reason_of(memory_disk::refusal why, const std::string& read_only_line) {
    const std::string not_plain = " on drive D is a folder, and only a plain file is changed: move "
                                  "it away or put a plain file in its place, and run BOOTMEND "
                                  "again.\n";
    switch (why) {
    case memory_disk::config_sys_folder:
        return "CONFIG.SYS" + not_plain;
    case memory_disk::config_tmp_folder:
        return "CONFIG.TMP" + not_plain;
    case memory_disk::config_sys_read_only:
        return read_only_line;
    }
    return "";
}

} // namespace fault_drive
