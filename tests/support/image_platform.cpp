#include "tests/support/image_platform.h"

#include "platform/fat/fat_volume_state.h"
#include "platform/host/drive.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstring>

namespace image_platform {
namespace {

struct host_state {
    std::string base;
    std::string image;
    std::vector<logged_write> log;
    std::vector<extent> reads;
    std::vector<extent> read_aheads;
    int counts[3] = {0, 0, 0};
    int failing[3] = {0, 0, 0};
    int flushes = 0;
    int outside = 0;
    bool opened = false;
    fat_open_result result = fat_no_volume;
    std::string console;
};

host_state& state() {
    static host_state host;
    return host;
}

// Large, so static; fat_volume_open fills it.
fat_volume opened_drive;

fat_volume& the_drive() {
    return opened_drive;
}

// Counts one operation; false when it is the one that must fail.
bool allowed(host_operation kind) {
    host_state& host = state();
    return ++host.counts[kind] != host.failing[kind];
}

bool inside(std::uint64_t offset, std::size_t size) {
    std::uint64_t length = state().image.size();
    if (offset <= length && size <= length - offset)
        return true;
    ++state().outside;
    return false;
}

int read_at(void* /*context*/, std::uint64_t offset, void* buffer, std::size_t size) {
    if (!allowed(host_read) || !inside(offset, size))
        return -1;
    state().reads.push_back({offset, size, state().reads.size()});
    std::memcpy(buffer, state().image.data() + offset, size);
    return 0;
}

int write_at(void* /*context*/, std::uint64_t offset, const void* buffer, std::size_t size) {
    bool whole = allowed(host_write);
    if (!inside(offset, size))
        return -1;
    std::size_t written = whole ? size : size / 2;
    host_state& host = state();
    host.image.replace(offset, written, static_cast<const char*>(buffer), written);
    host.log.push_back(
        {offset, std::string(static_cast<const char*>(buffer), written), host.flushes});
    return whole ? 0 : -1;
}

int flush(void* /*context*/) {
    if (!allowed(host_flush))
        return -1;
    ++state().flushes;
    return 0;
}

std::int64_t size_of(void* /*context*/) {
    return static_cast<std::int64_t>(state().image.size());
}

void read_ahead(void* /*context*/, std::uint64_t offset, std::size_t size) {
    state().read_aheads.push_back({offset, size, state().reads.size()});
}

const image_io memory_io = {nullptr, read_at, write_at, flush, size_of, read_ahead};

fat_open_result open_once() {
    host_state& host = state();
    if (!host.opened) {
        host.opened = true;
        host.result = fat_volume_open(&the_drive(), &memory_io, run_date, run_time);
    }
    return host.result;
}

// The drive's own name for a name on drive D, or nullptr.
const char* on_drive(const char* name) {
    dos_name parsed = parse_dos_name(name);
    if (parsed.letter != 'D')
        return nullptr;
    return open_once() == fat_opened ? parsed.file : nullptr;
}

// What an operation on a name gave, after the line that says the drive
// was found damaged, where it was, as the programs print it.
int told(int result) {
    const char* line = result < 0 ? fat_damage_line(&the_drive()) : nullptr;
    for (; line != nullptr && *line != '\0'; ++line)
        state().console += *line == '@' ? 'D' : *line;
    return result;
}

bool opened() {
    return state().opened && state().result == fat_opened;
}

} // namespace

void load(const std::string& image) {
    // The buffers are kept, so that a large image is not paged in afresh.
    host_state& host = state();
    host.base.assign(image);
    host.image.assign(image);
    host.log.clear();
    host.reads.clear();
    host.read_aheads.clear();
    for (int kind = 0; kind < 3; ++kind) {
        host.counts[kind] = 0;
        host.failing[kind] = 0;
    }
    host.flushes = 0;
    host.outside = 0;
    host.opened = false;
    host.result = fat_no_volume;
    host.console.clear();
}

const std::string& image() {
    return state().image;
}

void fail(host_operation kind, int n) {
    state().failing[kind] = n;
}

int count(host_operation kind) {
    return state().counts[kind];
}

const std::vector<logged_write>& writes() {
    return state().log;
}

const std::string& after_write(std::size_t n, bool in_order) {
    static std::string rebuilt;
    const host_state& host = state();
    rebuilt.assign(host.base);
    const logged_write& last = host.log[n - 1];
    for (std::size_t i = 0; i < n; ++i) {
        const logged_write& write = host.log[i];
        if (in_order || i + 1 == n || write.flushes_before < last.flushes_before)
            rebuilt.replace(write.offset, write.bytes.size(), write.bytes);
    }
    return rebuilt;
}

const std::vector<extent>& reads() {
    return state().reads;
}

const std::vector<extent>& read_aheads() {
    return state().read_aheads;
}

int outside_requests() {
    return state().outside;
}

namespace {

// The bytes of a read that fell in the part from offset, size bytes long.
std::uint64_t overlap(const extent& read, std::uint64_t offset, std::uint64_t size) {
    std::uint64_t from = std::max(offset, read.offset);
    std::uint64_t to = std::min(offset + size, read.offset + read.size);
    return from < to ? to - from : 0;
}

} // namespace

std::uint64_t bytes_read(std::uint64_t offset, std::uint64_t size) {
    std::uint64_t total = 0;
    for (const auto& read : state().reads)
        total += overlap(read, offset, size);
    return total;
}

int reads_of(std::uint64_t offset, std::uint64_t size) {
    int touching = 0;
    for (const auto& read : state().reads)
        touching += overlap(read, offset, size) != 0 ? 1 : 0;
    return touching;
}

fat_open_result open_result() {
    return state().result;
}

fat_open_result mount() {
    return open_once();
}

fat_volume& drive() {
    return the_drive();
}

fat_geometry geometry() {
    return fat_geometry_of(&the_drive());
}

std::string console_output() {
    return state().console;
}

int open_files() {
    if (!opened())
        return 0;
    return fat_open_files(&the_drive());
}

} // namespace image_platform

using namespace image_platform;

plat_file plat_open_read(const char* name) {
    const char* own = on_drive(name);
    return own == nullptr ? -1 : told(fat_open_read(&the_drive(), own));
}

plat_file plat_create(const char* name) {
    const char* own = on_drive(name);
    return own == nullptr ? -1 : told(fat_create(&the_drive(), own));
}

plat_file plat_create_new(const char* name) {
    const char* own = on_drive(name);
    return own == nullptr ? -1 : told(fat_create_new(&the_drive(), own));
}

int plat_read(plat_file file, char* buffer, int size) {
    return opened() ? fat_read(&the_drive(), file, buffer, size) : -1;
}

int plat_write(plat_file file, const char* buffer, int size) {
    return opened() ? fat_write(&the_drive(), file, buffer, size) : -1;
}

int plat_flush(plat_file file) {
    return opened() ? fat_flush(&the_drive(), file) : -1;
}

int plat_keep_settings(plat_file from, plat_file to) {
    return opened() ? fat_keep_settings(&the_drive(), from, to) : -1;
}

int plat_close(plat_file file) {
    return opened() ? fat_close(&the_drive(), file) : -1;
}

int plat_delete(const char* name) {
    const char* own = on_drive(name);
    return own == nullptr ? -1 : told(fat_delete(&the_drive(), own));
}

int plat_rename(const char* old_name, const char* new_name) {
    const char* old_own = on_drive(old_name);
    const char* new_own = on_drive(new_name);
    return old_own == nullptr || new_own == nullptr
               ? -1
               : told(fat_rename(&the_drive(), old_own, new_own));
}

void plat_print(const char* text) {
    state().console += text;
}

int plat_read_console_byte() {
    return -1;
}

void plat_explain_unreachable(const char* /*name*/) {}
