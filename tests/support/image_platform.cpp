#include "tests/support/image_platform.h"

#include "platform/fat/fat_volume.h"
#include "platform/host/drive.h"
#include "platform/host/drive_lines.h"
#include "platform/image/image_kind.h"
#include "platform/memory/memory_disk.h"

#include <algorithm>
#include <cstring>
#include <ctime>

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
    const char* medium = image_medium;
};

host_state& state() {
    static host_state host;
    return host;
}

// Large, so static; the image kind fills it when drive D is first found.
image_drive image_d;
::drive* found_d = nullptr;

fat_volume& the_drive() {
    return *fat_volume_in(&image_d.volume);
}

// Counts one operation; false when it is the one that must fail.
bool allowed(host_operation kind) {
    host_state& host = state();
    return ++host.counts[kind] != host.failing[kind];
}

bool inside(std::uint64_t offset, std::size_t size) {
    std::uint64_t length = state().image.size();
    // Compares with the room left instead of adding offset and size, which could wrap around; the
    // first test keeps the subtraction from going below zero. In an image of 1000 bytes, 20 bytes
    // at 990 are refused because only 10 remain.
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
    // A failing write of 512 bytes still puts 256 in the image, and the log records those 256. A
    // write outside the image changes and logs nothing.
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
    // Only flushes that succeed are numbered here, so a failed one does not separate the writes
    // before it from those after it.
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

// The local time of run_date and run_time.
std::tm run_moment() {
    std::tm local = {};
    local.tm_year = 2024 - 1900;
    local.tm_mon = 5 - 1;
    local.tm_mday = 17;
    local.tm_hour = 12;
    local.tm_min = 34;
    local.tm_sec = 56;
    return local;
}

// The image drive belongs to the tests, not to the host's table: its end
// keeps it where it is.
void stays(image_drive* /*image*/) {}

fat_open_result open_once() {
    host_state& host = state();
    if (!host.opened) {
        host.opened = true;
        std::tm local = run_moment();
        host.result = open_image_drive(&image_d, 'D', memory_io, &local, host.medium, stays);
        found_d = host.result == fat_opened
                      ? &image_d.base
                      : unusable_drive('D', image_open_trouble(host.result), host.medium);
    }
    return host.result;
}

// Where the platform's calls find a drive: D is the image, opened as the
// host opens one; every other letter reaches nothing.
::drive* image_drives(char letter) {
    if (letter != 'D')
        return unusable_drive(letter, drive_silent);
    open_once();
    return found_d;
}

bool opened() {
    return state().opened && state().result == fat_opened;
}

} // namespace

void load(const std::string& image, bool device) {
    static bool installed = false;
    if (!installed)
        find_drives_with(image_drives);
    installed = true;
    // The end of the last run: its files are forgotten.
    close_drives();
    memory_disk::clear_console();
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
    host.medium = device ? device_medium : image_medium;
    found_d = nullptr;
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

// Here n counts from 1 and may not exceed the number of logged writes. The result is a shared
// buffer that the next call overwrites.
const std::string& after_write(std::size_t n, bool in_order) {
    static std::string rebuilt;
    const host_state& host = state();
    rebuilt.assign(host.base);
    const logged_write& last = host.log[n - 1];
    for (std::size_t i = 0; i < n; ++i) {
        const logged_write& write = host.log[i];
        // Out of order, only write n and the writes made before the last flush ahead of it are
        // kept. With writes 1 and 2, a flush, then 3 and 4, asking for 4 applies 1, 2 and 4 and
        // leaves out 3.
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

// Only reports: before the first open it is fat_no_volume, and unlike mount it does not open the
// volume.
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
    return memory_disk::console_output();
}

int open_files() {
    if (!opened())
        return 0;
    return fat_open_files(&the_drive());
}

} // namespace image_platform
