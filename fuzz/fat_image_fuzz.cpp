// The whole update run on a drive that is a FAT image of any bytes, through
// the programs' own calls and image drive and platform/fat, over the image
// in memory (tests/support/image_platform.cpp).
//
// What must hold:
// - nothing is read or written outside the image, and no file is left open;
// - when the run reports success, the image opens again and config.sys
//   reads back through the drive as the reference model's rewrite of what
//   config.sys held before; where there was none, as what config.tmp held
//   where one more rewrite keeps that (a cut-off run's), or else as
//   FILES=15; config.tmp is gone, but for one that no run wrote, which is
//   left as it was;
// - a second run that succeeds leaves config.sys as it was;
// - whatever the status, a run changes only what it may
//   (tests/support/image_changes.h): the two files' entries, the free
//   entries and clusters, the FAT and FSInfo's count, never another
//   chain's FAT entries.
#include "config_update/config_update.h"
#include "fuzz/fuzz_check.h"
#include "platform/fat/fat_volume.h"
#include "tests/support/image_changes.h"
#include "tests/support/image_platform.h"
#include "tests/support/reference_model.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

enum found { missing, unreadable, readable };

// What a drive opened afresh on the image finds under a name.
found look_up(const std::string& image, const char* name, std::string* bytes) {
    static fat_volume_storage storage;
    fat_volume* drive = fat_volume_in(&storage);
    image_io io = image_changes::reading(&image);
    if (fat_volume_open(drive, &io, image_platform::run_date, image_platform::run_time) !=
        fat_opened)
        return missing;
    fat_file file = fat_open_read(drive, name);
    if (file < 0)
        return missing;
    bytes->clear();
    char buffer[4096];
    int got;
    while ((got = fat_read(drive, file, buffer, sizeof buffer)) > 0)
        bytes->append(buffer, static_cast<std::size_t>(got));
    FUZZ_CHECK(fat_close(drive, file) == 0);
    return got == 0 ? readable : unreadable;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20))
        return 0;
    std::string image(reinterpret_cast<const char*>(data), size);
    std::string old_config;
    std::string old_temp;
    found config = look_up(image, "CONFIG.SYS", &old_config);
    found temp = look_up(image, "CONFIG.TMP", &old_temp);

    image_platform::load(image);
    int status = update_config('d');
    FUZZ_CHECK(image_platform::outside_requests() == 0);
    FUZZ_CHECK(image_platform::open_files() == 0);
    FUZZ_CHECK(image_changes::forbidden(image, image_platform::image()).empty());
    if (status != 0)
        return 0;

    const std::string& after = image_platform::image();
    // Beside no config.sys, config.tmp is a cut-off run's only when one
    // more rewrite keeps it; any other stays as it was.
    bool temp_finished =
        config == missing && temp == readable && reference::rewritten(old_temp) == old_temp;
    bool temp_left = config == missing && temp == readable && !temp_finished;
    std::string expected = config == readable ? reference::rewritten(old_config)
                           : temp_finished    ? old_temp
                                              : "FILES=15\r\n";
    FUZZ_CHECK(config != unreadable);
    std::string new_config;
    std::string left_temp;
    FUZZ_CHECK(look_up(after, "CONFIG.SYS", &new_config) == readable);
    FUZZ_CHECK(new_config == expected);
    FUZZ_CHECK(look_up(after, "CONFIG.TMP", &left_temp) == (temp_left ? readable : missing));
    FUZZ_CHECK(!temp_left || left_temp == old_temp);

    image_platform::load(after);
    if (update_config('d') == 0) {
        std::string again;
        FUZZ_CHECK(look_up(image_platform::image(), "CONFIG.SYS", &again) == readable);
        FUZZ_CHECK(again == new_config);
    }
    FUZZ_CHECK(image_platform::outside_requests() == 0);
    FUZZ_CHECK(image_changes::outside_reads() == 0);
    return 0;
}
