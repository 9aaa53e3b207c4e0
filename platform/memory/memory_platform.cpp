// The in-memory disk as the drive of every letter: one kind of drive of the
// host's table (platform/host/drive.h), whose calls are counted, can be made
// to fail and leave what a power loss would keep.  Its console is
// memory_console.cpp.
#include "platform/memory/memory_disk.h"

#include "config_update/upcase_char.h"
#include "platform/host/drive.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstring>

namespace memory_disk {
namespace {

// Each file operation follows one path: begin_operation counts it and decides whether it must
// fail, the body works on the one shared disk_state, and end_operation records what a power loss
// would leave at that point. Contents are kept twice, as the program sees them and as they would
// survive, and written bytes pass from the first to the second only at a flush. Handles are
// indexes into a list that grows with each successful open or create. Tests lay files and set
// faults through the public functions, while the program arrives through the memory_ops table.
struct open_file {
    std::string name;
    bool writing = false;
    size_t position = 0;
    bool open = false;
};

struct disk_state {
    files seen;
    files durable;
    std::vector<files> history;
    std::vector<open_file> handles;
    std::vector<std::string> names;
    int operations = 0;
    int failing_operation = 0;
    long capacity = -1;
    int read_chunk = 0;
};

disk_state& state() {
    static disk_state disk;
    return disk;
}

// Both maps are keyed by this form, so a lookup with a raw name would miss. The list of names
// given keeps the original spelling instead.
std::string key(const std::string& name) {
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(), upcase_char);
    return upper;
}

// Only names of the form "d:\name" reach the disk.
bool reachable(const dos_name& name) {
    return name.letter != 0 && name.file[0] != '\0' && std::strchr(name.file, '\\') == nullptr;
}

// Counts one operation; false when it is the one that must fail.
bool begin_operation() {
    disk_state& disk = state();
    // The count starts at 1 for the first operation, so a failing_operation of 0 matches none. An
    // operation refused for another reason is counted too.
    return ++disk.operations != disk.failing_operation;
}

// Must run once on every path of an operation, failed ones included, or element N of the history
// would no longer belong to operation N.
void end_operation() {
    state().history.push_back(state().durable);
}

// Counts what the program sees, so bytes not yet flushed take up capacity as well.
long bytes_held() {
    long total = 0;
    for (const auto& file : state().seen)
        total += static_cast<long>(file.second.bytes.size());
    return total;
}

// Gives null for a negative, unknown or closed file. The pointer goes into the handles vector, so
// it must not be kept across new_handle, whose push_back may move the elements.
open_file* handle(plat_file file) {
    disk_state& disk = state();
    if (file < 0 || static_cast<size_t>(file) >= disk.handles.size() ||
        !disk.handles[static_cast<size_t>(file)].open)
        return nullptr;
    return &disk.handles[static_cast<size_t>(file)];
}

plat_file new_handle(const std::string& name, bool writing) {
    open_file opened;
    opened.name = name;
    opened.writing = writing;
    opened.open = true;
    // Slots are not reused: the number of a closed file stays invalid until reset, and a late use
    // of it fails rather than reaching another file.
    state().handles.push_back(opened);
    return static_cast<plat_file>(state().handles.size() - 1);
}

int create(const dos_name& name, bool exclusive) {
    bool allowed = begin_operation();
    state().names.push_back(name.whole);
    int result = -1;
    std::string k = key(name.whole);
    disk_state& disk = state();
    auto found = disk.seen.find(k);
    // A folder or read-only file is refused in either mode; an ordinary existing file is refused
    // only when exclusive.
    bool refused =
        found != disk.seen.end() && (exclusive || found->second.folder || found->second.read_only);
    if (allowed && reachable(name) && !refused) {
        disk.seen[k] = entry();
        // The emptying survives a power loss at once, without a flush. After creating over a file
        // of 20 bytes, both views hold 0 bytes, and the old contents are gone from the durable
        // one.
        disk.durable[k] = entry();
        result = new_handle(k, true);
    }
    end_operation();
    return result;
}

} // namespace

void reset() {
    close_drives();
    // Replaced only after the drives are closed, so nothing that closing them does to the state
    // carries over.
    state() = disk_state();
    // Element 0 must exist before the first operation; here it is an empty disk.
    state().history.push_back(files());
    clear_console();
}

void put_file(const std::string& name, const std::string& bytes, bool read_only) {
    entry file;
    file.bytes = bytes;
    file.read_only = read_only;
    state().seen[key(name)] = file;
    state().durable[key(name)] = file;
    // Laying a file starts the history again with this disk as element 0, but leaves the operation
    // count alone. Lay the disk before the first operation, so that the two stay in step.
    state().history.assign(1, state().durable);
}

void put_folder(const std::string& name) {
    entry folder;
    folder.folder = true;
    state().seen[key(name)] = folder;
    state().durable[key(name)] = folder;
    state().history.assign(1, state().durable);
}

bool has(const std::string& name) {
    return state().seen.count(key(name)) != 0;
}

std::string bytes_of(const std::string& name) {
    auto found = state().seen.find(key(name));
    // A missing file and an empty one both give an empty string; has tells them apart.
    return found == state().seen.end() ? std::string() : found->second.bytes;
}

files current() {
    return state().seen;
}

const std::vector<files>& after_each_operation() {
    return state().history;
}

int operations() {
    return state().operations;
}

void fail_operation(int n) {
    // The number counts from the last reset, not from this call: after 5 operations, 6 fails the
    // next one.
    state().failing_operation = n;
}

void set_capacity(long bytes) {
    state().capacity = bytes;
}

void set_read_chunk(int bytes) {
    state().read_chunk = bytes;
}

int open_files() {
    return static_cast<int>(std::count_if(state().handles.begin(), state().handles.end(),
                                          [](const open_file& file) { return file.open; }));
}

const std::vector<std::string>& names_given() {
    return state().names;
}

std::string reason_line(refusal /*why*/) {
    return "";
}

} // namespace memory_disk

namespace memory_disk {
namespace {

int open_read(drive* /*on*/, const dos_name& name) {
    bool allowed = begin_operation();
    state().names.push_back(name.whole);
    int result = -1;
    auto found = state().seen.find(key(name.whole));
    // The handle gets the map's own upper-case key, which read uses to find the contents again.
    if (allowed && reachable(name) && found != state().seen.end() && !found->second.folder)
        result = new_handle(found->first, false);
    end_operation();
    return result;
}

int create_over(drive* /*on*/, const dos_name& name) {
    return create(name, false);
}

int create_new(drive* /*on*/, const dos_name& name) {
    return create(name, true);
}

int read(drive* /*on*/, int file, char* buffer, int size) {
    bool allowed = begin_operation();
    int result = -1;
    open_file* opened = handle(file);
    if (allowed && opened != nullptr && !opened->writing && size > 0) {
        const std::string& bytes = state().seen[opened->name].bytes;
        // The inner min keeps the unsigned subtraction from wrapping if the position lies past the
        // end. With 10 bytes, position 8 and size 4, 2 bytes are read; at position 10 the count is
        // 0, which means the end of the file.
        size_t count = std::min(static_cast<size_t>(size),
                                bytes.size() - std::min(bytes.size(), opened->position));
        if (state().read_chunk > 0)
            count = std::min(count, static_cast<size_t>(state().read_chunk));
        bytes.copy(buffer, count, opened->position);
        opened->position += count;
        result = static_cast<int>(count);
    }
    end_operation();
    return result;
}

int write(drive* /*on*/, int file, const char* buffer, int size) {
    bool allowed = begin_operation();
    int result = -1;
    open_file* opened = handle(file);
    if (opened != nullptr && opened->writing && size >= 0) {
        size_t count = static_cast<size_t>(size);
        // An injected failure still writes: of 9 bytes, 4 arrive and the call returns -1.
        if (!allowed)
            count /= 2;
        disk_state& disk = state();
        if (disk.capacity >= 0 && bytes_held() + static_cast<long>(count) > disk.capacity) {
            // Only what still fits is written. With a capacity of 100 and 96 bytes held, a write
            // of 10 stores 4 and fails. The max gives 0 when the capacity was set below what is
            // already held.
            count = static_cast<size_t>(std::max(0L, disk.capacity - bytes_held()));
            allowed = false;
        }
        std::string& bytes = disk.seen[opened->name].bytes;
        // A created file starts empty and the position moves with each write, so this appends.
        bytes.replace(opened->position, count, buffer, count);
        opened->position += count;
        if (allowed)
            result = 0;
    }
    end_operation();
    return result;
}

int flush(drive* /*on*/, int file) {
    bool allowed = begin_operation();
    int result = -1;
    open_file* opened = handle(file);
    if (allowed && opened != nullptr) {
        // The whole entry is copied, not just the latest bytes. The count check keeps a flush from
        // bringing back a durable entry that was deleted while the file was open.
        if (opened->writing && state().durable.count(opened->name) != 0)
            state().durable[opened->name] = state().seen[opened->name];
        result = 0;
    }
    end_operation();
    return result;
}

int keep_settings(drive* /*on*/, int from, int to) {
    // The disk keeps no permissions or owners; only the failure is modelled.
    bool allowed = begin_operation();
    int result = allowed && handle(from) != nullptr && handle(to) != nullptr ? 0 : -1;
    end_operation();
    return result;
}

int close(drive* /*on*/, int file) {
    bool allowed = begin_operation();
    open_file* opened = handle(file);
    int result = opened != nullptr && allowed ? 0 : -1;
    // Done even when the close is made to fail, as the platform's close promises. Closing does not
    // flush: unflushed bytes stay out of the durable view.
    if (opened != nullptr)
        opened->open = false;
    end_operation();
    return result;
}

int remove(drive* /*on*/, const dos_name& name) {
    bool allowed = begin_operation();
    state().names.push_back(name.whole);
    int result = -1;
    disk_state& disk = state();
    auto found = disk.seen.find(key(name.whole));
    if (allowed && reachable(name) && found != disk.seen.end() && !found->second.folder &&
        !found->second.read_only) {
        // This must come before the erase from seen, because found->first is the key and dies with
        // that entry.
        disk.durable.erase(found->first);
        disk.seen.erase(found);
        result = 0;
    }
    end_operation();
    return result;
}

int rename(drive* /*on*/, const dos_name& old_name, const dos_name& new_name) {
    bool allowed = begin_operation();
    int result = -1;
    disk_state& disk = state();
    state().names.push_back(old_name.whole);
    state().names.push_back(new_name.whole);
    std::string from = key(old_name.whole);
    std::string to = key(new_name.whole);
    auto moved = disk.seen.find(from);
    // An existing target of any kind refuses the rename, and so does renaming a file to its own
    // name, since that name is then already taken.
    if (allowed && reachable(old_name) && reachable(new_name) && moved != disk.seen.end() &&
        !moved->second.folder && disk.seen.count(to) == 0) {
        disk.seen[to] = disk.seen[from];
        disk.seen.erase(from);
        if (disk.durable.count(from) != 0) {
            // The durable view moves its own contents, not the seen ones. If 10 bytes were written
            // and never flushed, a power loss after the rename leaves the new name with 0 bytes.
            disk.durable[to] = disk.durable[from];
            disk.durable.erase(from);
        }
        result = 0;
    }
    end_operation();
    return result;
}

// The disk knows nothing more than the core about a drive out of reach.
void explain(drive* /*on*/, const dos_name& /*name*/) {}

// Frees the drive that open_host_drive made with new; the disk's contents are in the shared state
// and stay.
void end(drive* on) {
    delete on;
}

// The calls are matched by position. Several have the same signature, such as create_over,
// create_new and remove, so a swapped pair would still compile.
const drive_ops memory_ops = {open_read, create_over, create_new,    remove, rename,  read,
                              write,     flush,       keep_settings, close,  explain, end};

} // namespace
} // namespace memory_disk

// Every letter is the disk, and so are names without one: the disk sees
// every name the core gives.
drive* open_host_drive(char letter) {
    return new drive{&memory_disk::memory_ops, letter};
}
