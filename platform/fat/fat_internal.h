// What the files of the FAT layer share: the byte helpers, the layer's
// own limits, and the functions each part offers the others.  The layer's
// parts: fat_io.cpp (the host file and the FAT's windows), fat_table.cpp
// (the entries of each type of FAT, chains and the free-cluster search),
// fat_root.cpp (the root folder and long names), fat_checks.cpp (the
// damage checks),
// fat_files.cpp (open files and their commits), fat_mount.cpp (finding and
// checking the volume) and fat_calls.cpp (the public calls).
#ifndef BOOTMEND_PLATFORM_FAT_FAT_INTERNAL_H
#define BOOTMEND_PLATFORM_FAT_FAT_INTERNAL_H

#include "platform/fat/fat_layout.h"
#include "platform/fat/fat_volume_state.h"

#include <cstdint>

// How the entries of one type of FAT lie and read (as Linux's fatent.c has
// fat12_ops, fat16_ops and fat32_ops): chosen once, when the volume is
// found, for its type.
struct fat_entry_access {
    std::uint32_t (*offset)(std::uint32_t cluster); // of its entry, in the FAT
    std::uint32_t width;                            // the bytes an entry is read in
    std::uint32_t (*get)(const std::uint8_t* at, std::uint32_t cluster);
    void (*put)(std::uint8_t* at, std::uint32_t cluster, std::uint32_t value);
    std::uint32_t end_mark; // written at the end of a chain
    bool hinted;            // the search for a free cluster starts at FSInfo's hint (FAT32)
};

namespace fat_layer {

typedef std::uint8_t byte;
typedef std::uint32_t u32;
typedef std::uint64_t u64;

const u32 max_root_entries = 65536; // the most any FAT folder may hold
const byte hidden_and_system = am_hid | am_sys;
const int long_name_parts_max = 20;
// The bits of BPB_ExtFlags: mirroring off, and then the FAT in use.
const u32 ext_flags_one_fat = 0x80;
const u32 ext_flags_active = 0x0f;

inline u32 get16(const byte* p) {
    return static_cast<u32>(p[0] | (p[1] << 8));
}

inline u32 get32(const byte* p) {
    return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
           static_cast<u32>(p[3]) << 24;
}

inline void put16(byte* p, u32 value) {
    p[0] = static_cast<byte>(value);
    p[1] = static_cast<byte>(value >> 8);
}

inline void put32(byte* p, u32 value) {
    put16(p, value);
    put16(p + 2, value >> 16);
}

inline bool power_of_two(u32 value) {
    return value != 0 && (value & (value - 1)) == 0;
}

// --------------------------------------------- fat_table.cpp: why calls fail

// A public call begins: it fails for no known reason until one is given.
void begin_call(fat_volume* volume);
// Gives why the call under way fails, unless it has a reason already (the
// first found is the cause); returns false.
bool failed_for(fat_volume* volume, fat_failure why);
// Marks an open file failed, for the reason the call under way has.
void file_failed(fat_volume* volume, fat_open_file* file);
// A call refused because its file failed before, for that reason; -1.
int refused_for(fat_volume* volume, const fat_open_file* file);

// ------------------------------- fat_io.cpp: the host file and the FAT's windows

bool host_read(fat_volume* volume, u64 offset, void* buffer, u64 size);
bool host_write(fat_volume* volume, u64 offset, const void* buffer, u64 size);
bool host_flush(fat_volume* volume);
void host_read_ahead(fat_volume* volume, u64 offset, u64 size);
bool fat_sync(fat_volume* volume);
void fat_read_ahead(fat_volume* volume, u32 cluster);
byte* window_bytes(fat_volume* volume, u32 offset, u32 width);
void window_changed(fat_volume* volume, const byte* at, u32 width);

// --------------------------------------------- fat_table.cpp: entries and chains

const fat_entry_access* entry_access_for(int bits);

enum link_kind { link_free, link_next, link_end, link_broken };
u32 end_of_chain(const fat_volume* volume);
link_kind kind_of(const fat_volume* volume, u32 value);
bool is_cluster(const fat_volume* volume, u32 cluster);
u64 cluster_offset(const fat_volume* volume, u32 cluster);
bool fat_get(fat_volume* volume, u32 cluster, u32* value);
bool fat_put(fat_volume* volume, u32 cluster, u32 value);
bool begin_fat_change(fat_volume* volume);
bool end_fat_change(fat_volume* volume);
void count_taken(fat_volume* volume, u32 count);

// How a chain ends.
enum chain_end {
    ends_marked, // at an entry that marks its end
    ends_free,   // at a cluster the FAT holds as free
    ends_broken, // outside the volume's clusters, at a reserved or bad entry, in a loop, or at
                 // a failed read
    ends_cut,    // not walked to its end: the walk's limit came first
};
chain_end walk_chain(fat_volume* volume, u32 first, u32* last, u32* count, u32 steps = ~0u,
                     u32 loads_until = ~0u);
bool free_chains_marked(fat_volume* volume, u32 first, u32 count);
bool free_chain_safely(fat_volume* volume, u32 first, u32 count);
u32 take_cluster(fat_volume* volume, fat_file number);
u32 take_following(fat_volume* volume, fat_file number);

// ------------------------------------------------ fat_root.cpp: the root folder

bool folder_sync(fat_volume* volume);
byte* folder_entry(fat_volume* volume, u32 index);
void folder_changed(fat_volume* volume);
bool entry_name(const char* name, byte* out);

// What the root folder holds under a name.
struct found_entry {
    bool found;
    bool is_file; // neither a folder nor a volume label
    u32 index;
    bool has_room;
    u32 room;         // the first free entry
    bool room_at_end; // it marks the end of the folder
};
bool find_entry(fat_volume* volume, const byte* name, found_entry* found);
bool is_long_name_part(const byte* entry);
u32 first_cluster(const fat_volume* volume, const byte* entry);
u32 claimed_cluster(const fat_volume* volume, const byte* entry);
void set_first_cluster(const fat_volume* volume, byte* entry, u32 cluster);
void stamp(const fat_volume* volume, byte* entry);
bool delete_long_name(fat_volume* volume, u32 index);

// What the chain of a root entry is to its file.
enum chain_state {
    chain_own,    // the file's alone: it may be read, emptied or deleted
    chain_unfit,  // broken, looping, or too short for the size: only refused
    chain_shared, // a cluster of it is another's: the volume is damaged
};

// ------------------------------------------------ fat_checks.cpp: the damage checks

bool file_chain(fat_volume* volume, u32 index, const byte* entry, chain_state* state, u32* first,
                u32* count);
bool no_free_claimed(fat_volume* volume);

// -------------------------------------------- fat_mount.cpp: the partitions

// Whether an MBR partition of that type holds FAT (01, 04, 06, 0B, 0C, 0E).
bool fat_partition_type(byte type);

// ------------------------------------------------------- fat_files.cpp: files

bool usable(const fat_volume* volume);
fat_open_file* open_file(fat_volume* volume, fat_file file);
bool entry_is_open(const fat_volume* volume, u32 index);
fat_file free_slot(const fat_volume* volume);
void drop_pending(fat_volume* volume, fat_file file);
bool commit(fat_volume* volume, fat_file number, bool to_disk);
bool commit_pending(fat_volume* volume);
void let_go_of(fat_volume* volume, u32 first, u32 count);
bool set_pending_aside(fat_volume* volume, fat_file number);
bool free_held_chains(fat_volume* volume, fat_file number, bool* freed);
fat_file start_file(fat_volume* volume, fat_file slot, u32 index, bool writing);
fat_file create_file(fat_volume* volume, const char* name, bool exclusive);
bool chain_to_free(fat_volume* volume, chain_state state);
void lose_unwritten_entries(fat_volume* volume);
byte* find_file(fat_volume* volume, const char* name, u32* index);

} // namespace fat_layer

#endif
