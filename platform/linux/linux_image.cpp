#include "platform/linux/linux_image.h"

#include <cerrno>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int fd_of(void* context) {
    return static_cast<image_host*>(context)->fd;
}

// Moves all size bytes at offset by calls of call(bytes, count, at) (a
// pread or a pwrite): a short count goes on where it stopped, an
// interrupted call is made again, and the end of the file before all of
// them is a failure.
template <typename Bytes, typename Call>
int whole_at(Bytes* bytes, std::uint64_t offset, std::size_t size, Call call) {
    while (size > 0) {
        ssize_t count = call(bytes, size, static_cast<off_t>(offset));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return -1;
        bytes += count;
        size -= static_cast<std::size_t>(count);
        offset += static_cast<std::uint64_t>(count);
    }
    return 0;
}

int read_at(void* context, std::uint64_t offset, void* buffer, std::size_t size) {
    int fd = fd_of(context);
    return whole_at(
        static_cast<char*>(buffer), offset, size,
        [fd](char* bytes, std::size_t count, off_t at) { return pread(fd, bytes, count, at); });
}

int write_at(void* context, std::uint64_t offset, const void* buffer, std::size_t size) {
    int fd = fd_of(context);
    return whole_at(static_cast<const char*>(buffer), offset, size,
                    [fd](const char* bytes, std::size_t count, off_t at) {
                        return pwrite(fd, bytes, count, at);
                    });
}

int flush(void* context) {
    return fsync(fd_of(context)) == 0 ? 0 : -1;
}

std::int64_t size_of(void* context) {
    struct stat info;
    if (fstat(fd_of(context), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    return static_cast<std::int64_t>(info.st_size);
}

// DOS's packed date and time; a clock outside the years DOS can hold
// (1980 to 2107), or none, gives the nearest end of them.
void dos_now(std::uint16_t* date, std::uint16_t* time) {
    std::time_t now = std::time(nullptr);
    struct tm local;
    if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr ||
        local.tm_year + 1900 < 1980) {
        *date = (1 << 5) | 1;
        *time = 0;
        return;
    }
    int year = local.tm_year + 1900;
    if (year > 2107) {
        *date = static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31);
        *time = static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29);
        return;
    }
    *date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) |
                                       local.tm_mday);
    // DOS counts seconds in twos; a leap second is the last of its minute.
    int seconds = local.tm_sec > 59 ? 59 : local.tm_sec;
    *time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (seconds / 2));
}

} // namespace

image_io image_host_io(image_host* host) {
    return image_io{host, read_at, write_at, flush, size_of};
}

image_open_result open_image_volume(image_drive* volume, image_host* host) {
    std::uint16_t date;
    std::uint16_t time;
    dos_now(&date, &time);
    image_io io = image_host_io(host);
    return image_drive_open(volume, &io, date, time);
}
