/*
 * Serves a drive whose files live in a FAT image by passing each drive operation to the FAT
 * layer's volume kept inside the drive. A host starts with open_image_drive, which opens the
 * volume and, on success, attaches the operation table; from then on calls arrive through that
 * table with the bare drive. Operations on names or open files pass their result through one
 * helper, which on failure stores the volume's reason in the drive's note. Explaining a failure
 * later reads that note, not the volume. Ending the drive goes back to the host's own function.
 */
#include "platform/image/image_kind.h"

#include <cstddef>

const char image_medium[] = "image";
const char device_medium[] = "device";

namespace {

// The table's functions receive the address of base and treat it as the whole image_drive, so both
// must have the same address. A field put before base would break every operation.
static_assert(offsetof(image_drive, base) == 0, "an image drive begins with its drive");

fat_volume* volume_of(drive* on) {
    return fat_volume_in(&as_kind<image_drive>(on)->volume);
}

// What a name stands as in the root folder, upper case: "CONFIG.SYS".
struct entry_spelling {
    char text[16];
};

// Keeps at most 15 characters; the zeroed array supplies the terminator, and nullptr gives an
// empty text. Only a to z change, so "config.sys" becomes "CONFIG.SYS" and other bytes stay as
// they are.
entry_spelling spelt(const char* name) {
    entry_spelling spelling = {};
    for (unsigned at = 0; name != nullptr && name[at] != '\0' && at + 1 < sizeof spelling.text;
         ++at) {
        char c = name[at];
        spelling.text[at] = c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
    }
    return spelling;
}

// Notes why an operation on name (nullptr for one on an open file) failed,
// as the volume says; read_only is the line of a read-only entry, which
// depends on the operation.
void note_why(drive* on, const char* name, drive_trouble read_only) {
    image_drive* image = as_kind<image_drive>(on);
    const char* medium = image->medium;
    entry_spelling file = spelt(name);
    failure_note* note = &image->noted;
    switch (fat_why_failed(fat_volume_in(&image->volume))) {
    // Without a reason from the volume the note is left alone, so an earlier one stays.
    case fat_failed_none:
        return;
    case fat_failed_other:
        note_failure(note, drive_silent);
        return;
    case fat_failed_damaged:
    case fat_failed_broken_chain:
        note_failure(note, drive_image_damaged, nullptr, medium);
        return;
    // The two names come from the volume, since the entries that clash need not be the one the
    // operation asked for.
    case fat_failed_twins: {
        const char* first;
        const char* second;
        fat_twin_names(fat_volume_in(&image->volume), &first, &second);
        note_failure(note, drive_folder_twins, nullptr, first, second);
        return;
    }
    case fat_failed_read_only:
        note_failure(note, read_only, name, file.text, medium);
        return;
    case fat_failed_folder:
        note_failure(note, drive_not_plain, name, file.text, "folder");
        return;
    case fat_failed_full:
        note_failure(note, drive_image_full, nullptr, medium);
        return;
    case fat_failed_root_full:
        note_failure(note, drive_image_root_full, nullptr, medium);
        return;
    case fat_failed_read:
        note_failure(note, drive_image_unreadable, nullptr, medium);
        return;
    case fat_failed_write:
        note_failure(note, drive_image_unwritable, nullptr, medium);
        return;
    }
}

// What the FAT layer gave for an operation, with why it failed noted.
int noted(drive* on, int result, const char* name = nullptr,
          drive_trouble read_only = drive_silent) {
    // Only a negative result is a failure; file numbers and byte counts, zero included, go back
    // unchanged. The reason is asked for at once, before another operation on the volume.
    if (result < 0)
        note_why(on, name, read_only);
    return result;
}

// A name without a file part fails before the volume is asked, and the note stays as it was.
int open_read(drive* on, const dos_name& name) {
    return name.file == nullptr ? -1
                                : noted(on, fat_open_read(volume_of(on), name.file), name.file);
}

int create(drive* on, const dos_name& name) {
    return name.file == nullptr ? -1
                                : noted(on, fat_create(volume_of(on), name.file), name.file,
                                        drive_image_stale_read_only);
}

int create_new(drive* on, const dos_name& name) {
    return name.file == nullptr ? -1
                                : noted(on, fat_create_new(volume_of(on), name.file), name.file);
}

int remove(drive* on, const dos_name& name) {
    return name.file == nullptr ? -1
                                : noted(on, fat_delete(volume_of(on), name.file), name.file,
                                        drive_image_kept_read_only);
}

// Both names are looked up on this one volume; plat_rename has already turned away names with
// different letters. A failure is noted under the old name.
int rename(drive* on, const dos_name& from, const dos_name& to) {
    return from.file == nullptr || to.file == nullptr
               ? -1
               : noted(on, fat_rename(volume_of(on), from.file, to.file), from.file);
}

// The file number is the volume's own, which plat_read took from its slot, not the number the
// program holds. No name is known here, so the note gets none.
int read(drive* on, int file, char* buffer, int size) {
    return noted(on, fat_read(volume_of(on), file, buffer, size));
}

int write(drive* on, int file, const char* buffer, int size) {
    return noted(on, fat_write(volume_of(on), file, buffer, size));
}

int flush(drive* on, int file) {
    return noted(on, fat_flush(volume_of(on), file));
}

int keep_settings(drive* on, int from, int to) {
    return noted(on, fat_keep_settings(volume_of(on), from, to));
}

int close(drive* on, int file) {
    return noted(on, fat_close(volume_of(on), file));
}

// Says why the last operation that failed for a reason the volume gave did.
void explain(drive* on, const dos_name& name) {
    say_noted(&as_kind<image_drive>(on)->noted, on->letter, name);
}

void end(drive* on) {
    image_drive* image = as_kind<image_drive>(on);
    // The host's function gives back the storage, so image must not be touched after this call.
    image->end(image);
}

// The entries are matched by position, so their order must be that of drive_ops. Several share a
// signature, and swapping create with remove, say, would still compile.
const drive_ops image_ops = {open_read, create, create_new,    remove, rename,  read,
                             write,     flush,  keep_settings, close,  explain, end};

} // namespace

// A result without a case of its own would end at drive_fine and pass for a good image, so a new
// fat_open_result needs a case here.
drive_trouble image_open_trouble(fat_open_result result) {
    switch (result) {
    case fat_opened:
        break;
    case fat_unreadable:
        return drive_image_unreadable;
    case fat_no_volume:
        return drive_image_no_volume;
    case fat_bad_volume:
        return drive_image_bad_volume;
    case fat_cut_short:
        return drive_image_cut_short;
    case fat_bad_table:
        return drive_image_bad_table;
    case fat_ambiguous_table:
        return drive_image_ambiguous_table;
    case fat_table_over_volume:
        return drive_image_table_over_volume;
    case fat_into_vhd_footer:
        return drive_image_into_vhd_footer;
    case fat_qcow2_disk:
        return drive_image_qcow2;
    case fat_vdi_disk:
        return drive_image_vdi;
    case fat_vmdk_disk:
        return drive_image_vmdk;
    case fat_vhdx_disk:
        return drive_image_vhdx;
    case fat_dynamic_vhd_disk:
        return drive_image_dynamic_vhd;
    case fat_differencing_vhd_disk:
        return drive_image_differencing_vhd;
    case fat_gpt_disk:
        return drive_image_gpt;
    case fat_logical_only:
        return drive_image_logical_only;
    case fat_ntfs_volume:
        return drive_image_ntfs;
    case fat_exfat_volume:
        return drive_image_exfat;
    case fat_ext2_volume:
        return drive_image_ext2;
    case fat_ext3_volume:
        return drive_image_ext3;
    case fat_ext4_volume:
        return drive_image_ext4;
    case fat_iso9660_volume:
        return drive_image_iso9660;
    case fat_luks_volume:
        return drive_image_luks;
    }
    return drive_fine;
}

void dos_date_time(const std::tm* local, std::uint16_t* date, std::uint16_t* time) {
    // tm_year counts from 1900. The earliest date is 1 January 1980, packed as month 1 and day 1
    // with year 0.
    if (local == nullptr || local->tm_year + 1900 < 1980) {
        *date = (1 << 5) | 1;
        *time = 0;
        return;
    }
    // The year since 1980 has seven bits, so 127, or 2107, is the last. For 15 March 2024,
    // 13:45:31, the date is 44, 3 and 15 packed to 0x586F, and the time 13, 45 and 15 packed to
    // 0x6DAF. tm_mon counts from 0, hence the added 1.
    int year = local->tm_year + 1900;
    if (year > 2107) {
        *date = static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31);
        *time = static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29);
        return;
    }
    *date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((local->tm_mon + 1) << 5) |
                                       local->tm_mday);
    // DOS counts seconds in twos; a leap second is the last of its minute.
    int seconds = local->tm_sec > 59 ? 59 : local->tm_sec;
    *time =
        static_cast<std::uint16_t>((local->tm_hour << 11) | (local->tm_min << 5) | (seconds / 2));
}

fat_open_result open_image_drive(image_drive* made, char letter, const image_io& io,
                                 const std::tm* local, const char* medium,
                                 void (*end)(image_drive* image)) {
    std::uint16_t date;
    std::uint16_t time;
    dos_date_time(local, &date, &time);
    fat_open_result result = fat_volume_open(fat_volume_in(&made->volume), &io, date, time);
    // A failed open leaves the table nullptr, so the caller must check the result before using the
    // drive. The host's end is stored but not called here, even on failure.
    made->base = drive{result == fat_opened ? &image_ops : nullptr, letter};
    made->medium = medium;
    made->noted.trouble = drive_fine;
    made->end = end;
    return result;
}

bool image_volume_in_blocks(const image_drive* image, std::uint32_t block) {
    fat_geometry volume = fat_geometry_of(fat_volume_in(&image->volume));
    // Testing block for 0 first keeps the remainders from dividing by zero. With 512-byte sectors
    // and a start at 32256, blocks of 512 fit, but blocks of 4096 do not, as 512 % 4096 is 512.
    return block != 0 && volume.sector_size % block == 0 && volume.volume_offset % block == 0;
}
