// The damage checks: whether a file's chain is its own, and whether a
// chain runs into a free cluster, where a file written now could land.
//
// On a volume whose root folder holds few clusters they walk the chains of
// the root folder's entries, as DOS would follow them.  Where those chains
// are long, or the walks come to cost more than a sixteenth of a pass over
// the FAT, one pass over the first FAT copy, read in pieces of 256 KiB,
// counts the links into every cluster instead (the census), and every
// check of the run is answered from it: a check then reads only the chain
// it is about.  The census counts every link of the FAT, so it also sees
// the chains of files in subfolders and of lost clusters, which the walks
// do not.
#include "platform/fat/fat_internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) &&       \
    __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define FAT_SHAPES_IN_AVX2 1
#else
#define FAT_SHAPES_IN_AVX2 0
#endif

namespace fat_layer {

namespace {

// ------------------------------------------------------------- the walks

// What the walks of other entries' chains may cost in a run: a sixteenth
// of a pass over the FAT, in entries walked and in windows loaded.
u32 steps_allowed(const fat_volume* volume) {
    return volume->geometry.clusters / 16 + 1024;
}

u32 loads_allowed(const fat_volume* volume) {
    return volume->geometry.fat_size / fat_window_size / 16 + 2;
}

// What a check found.
enum check_result {
    check_clear,
    check_hit,
    check_failed,   // a read failed
    check_too_dear, // the walks would cost more than they may
};

// Calls visit(index, entry) for each entry of the root folder in use, but
// long-name parts, up to the one that ends the folder, while it returns
// check_clear; check_failed on a failed read.
template <typename Visit>
check_result each_entry(fat_volume* volume, Visit visit) {
    for (u32 i = 0; i < volume->geometry.root_entries; ++i) {
        const byte* entry = folder_entry(volume, i);
        if (entry == nullptr)
            return check_failed;
        if (entry[dir_name] == dir_end_mark)
            break;
        if (entry[dir_name] == dir_deleted_mark || is_long_name_part(entry))
            continue;
        check_result result = visit(i, entry);
        if (result != check_clear)
            return result;
    }
    return check_clear;
}

// At the first check of a run: whether the sizes of the root folder's
// files alone say that walking their chains, as a run's three checks may,
// costs more than the walks may.  Then the census is taken at once.
bool sizes_within_budget(fat_volume* volume, bool* within) {
    u64 clusters = 0;
    u32 cluster_size = volume->geometry.cluster_size;
    check_result read = each_entry(volume, [&clusters, cluster_size](u32, const byte* entry) {
        clusters +=
            (static_cast<u64>(get32(entry + dir_file_size)) + cluster_size - 1) / cluster_size;
        return check_clear;
    });
    *within = 3 * clusters <= steps_allowed(volume);
    return read != check_failed;
}

// Whether the checks may walk the chains of the root folder, and have not
// yet walked more than they may.  At the first check the sizes of the
// root folder's files alone may say that walking their chains, as a run's
// three checks may, would cost too much: then none is walked.
bool walks_affordable(fat_volume* volume, bool* affordable) {
    if (!volume->walks_sized) {
        bool within;
        if (!sizes_within_budget(volume, &within))
            return false;
        volume->walks_sized = true;
        if (!within)
            volume->walked_steps = steps_allowed(volume) + 1;
    }
    *affordable = volume->walked_steps <= steps_allowed(volume) &&
                  volume->walk_loads <= loads_allowed(volume);
    return true;
}

// Walks the chain of an entry other than the one checked, on what is left
// of the run's allowance for such walks; ends_cut once it is spent.
chain_end walk_other(fat_volume* volume, u32 first, u32* last) {
    u32 steps = steps_allowed(volume);
    u32 loads = loads_allowed(volume);
    u32 steps_left = volume->walked_steps < steps ? steps - volume->walked_steps : 0;
    u32 loads_left = volume->walk_loads < loads ? loads - volume->walk_loads : 0;
    u32 loads_before = volume->fat_loads;
    u32 count = 0;
    chain_end end = walk_chain(volume, first, last, &count, steps_left, loads_before + loads_left);
    volume->walked_steps += count;
    volume->walk_loads += volume->fat_loads - loads_before;
    if (end == ends_cut)
        volume->walked_steps = steps + 1;
    return end;
}

// Walks the chains of the entries in use but those leave names, until
// one ends as hit(end, last) says.
template <typename Leave, typename Hit>
check_result walk_entries(fat_volume* volume, Leave leave, Hit hit) {
    return each_entry(volume, [volume, leave, hit](u32 i, const byte* entry) {
        if (leave(i))
            return check_clear;
        u32 last;
        u32 failures = volume->host_failures;
        chain_end end = walk_other(volume, claimed_cluster(volume, entry), &last);
        return volume->host_failures != failures ? check_failed
               : end == ends_cut                 ? check_too_dear
               : hit(end, last)                  ? check_hit
                                                 : check_clear;
    });
}

// Walks: whether another chain of the root folder ends at last, the last
// cluster of a chain of the file at index.  Two chains that share a
// cluster share every one after it, so this is whether another chain ends
// there: the root folder's, or that of any other entry in use.
check_result other_ends_at(fat_volume* volume, u32 index, u32 last) {
    if (volume->geometry.fat_bits == 32 && volume->root_last == last)
        return check_hit;
    return walk_entries(
        volume, [index](u32 i) { return i == index; },
        [last](chain_end end, u32 other_last) { return end == ends_marked && other_last == last; });
}

// Walks: whether the chain of an entry in use, but for those of open
// files, runs into a free cluster, or (FAT32) into the root folder's chain,
// where a new entry would be written into another file's cluster.  The
// chain of an open file was held to the root folder's at its open.
check_result walked_free_claims(fat_volume* volume) {
    u32 root_last = volume->geometry.fat_bits == 32 ? volume->root_last : 0;
    return walk_entries(
        volume, [volume](u32 i) { return entry_is_open(volume, i); },
        [root_last](chain_end end, u32 last) {
            return end == ends_free || (end == ends_marked && root_last != 0 && last == root_last);
        });
}

// ------------------------------------------------------------ the census

// The links into every cluster, as the census of the volume counted last
// found them: three bits a cluster, each in a plane of 64-bit words, and a
// bit for each word of the free plane that has one set.  A link is a FAT
// entry that names the cluster as the next, or an entry of the root folder
// (or, on FAT32, the boot sector) that names it as the first.  The planes
// are sized by the volume's clusters, which lie in the image: 0.38 MB for
// each million clusters.
enum census_plane { plane_free, plane_linked, plane_linked_twice, plane_free_words };

// Zeroed memory from calloc, which takes it fresh from the system for a
// large census: then only the pages a census writes are ever touched.
struct freed_by_free {
    void operator()(u64* planes) const {
        std::free(planes);
    }
};

struct link_census {
    u32 stamp; // the counted volume's census field; 0: none
    u32 words; // in each plane
    std::unique_ptr<u64[], freed_by_free> planes;
    u32 claimed_free; // free clusters that a link names
};

link_census census;
u32 censuses_taken;

// The FAT is read in pieces of this size.
const u32 piece_size = 1u << 18;
byte piece[piece_size];

u64* plane(census_plane which) {
    return census.planes.get() + static_cast<std::size_t>(which) * census.words;
}

bool has(census_plane which, u32 cluster) {
    return (plane(which)[cluster / 64] >> (cluster % 64) & 1u) != 0;
}

// Counts a link into each cluster of mask, all of them in one word.
void add_links(u32 word, u64 mask) {
    u64& once = plane(plane_linked)[word];
    u64 twice = once & mask;
    if (twice != 0)
        plane(plane_linked_twice)[word] |= twice;
    once |= mask;
}

void add_link(u32 cluster) {
    add_links(cluster / 64, u64{1} << (cluster % 64));
}

void mark_free(u32 word, u64 mask) {
    plane(plane_free)[word] |= mask;
    plane(plane_free_words)[word / 64] |= u64{1} << (word % 64);
}

// One cluster's entry of the FAT.
void count_entry(u32 cluster, u32 value, u32 last) {
    if (value == 0)
        mark_free(cluster / 64, u64{1} << (cluster % 64));
    else if (value >= 2 && value <= last)
        add_link(value);
}

// Eight entries of a FAT32 FAT at a time, in the compiler's own vector
// types; where the processor has AVX2, the Linux program takes them in one
// register.  The build of the function that fits is chosen by what the C
// library found of the processor at the program's start: a probe of its
// own (the compiler's function clones) cost every run, the floppy's
// included, a twentieth of its time.
typedef std::uint32_t entry_octet __attribute__((vector_size(32)));

enum word_shape { word_mixed, word_all_next, word_all_free };

// Whether the 64 entries from at all name the cluster right after their
// own, the first of them first + 1, as the chain of a file laid in a row
// does, or are all free; a lane of each sum differs from zero where an
// entry is not.  Entries with reserved bits set are mixed.
__attribute__((always_inline)) inline word_shape shape_of_word(u32 first, const byte* at) {
    const entry_octet lane = {0, 1, 2, 3, 4, 5, 6, 7};
    const entry_octet next_one = entry_octet{} + (first + 1);
    entry_octet off_next{};
    entry_octet off_free{};
    for (u32 i = 0; i < 64; i += 8) {
        entry_octet values{};
        __builtin_memcpy(&values, at + std::size_t{4} * i, sizeof values);
        off_next |= (values - (lane + i)) ^ next_one;
        off_free |= values;
    }
    u32 not_next = 0;
    u32 not_free = 0;
    for (u32 k = 0; k < 8; ++k) {
        not_next |= off_next[k];
        not_free |= off_free[k];
    }
    return not_next == 0 ? word_all_next : not_free == 0 ? word_all_free : word_mixed;
}

typedef word_shape (*shape_finder)(u32 first, const byte* at);

word_shape shape_here(u32 first, const byte* at) {
    return shape_of_word(first, at);
}

#if FAT_SHAPES_IN_AVX2
__attribute__((target("avx2"))) word_shape shape_in_avx2(u32 first, const byte* at) {
    return shape_of_word(first, at);
}
#endif

// The build of shape_of_word for this processor.
shape_finder shapes_found() {
#if FAT_SHAPES_IN_AVX2
    if (CPU_FEATURE_ACTIVE(AVX2))
        return shape_in_avx2;
#endif
    return shape_here;
}

// FAT32: the entries of the 64 clusters from first, the first of a word
// (none of them the last), from at: most words of a full FAT are counted
// at once, the others an entry at a time.
void count_word(shape_finder shape, u32 first, const byte* at, u32 last) {
    u32 word = first / 64;
    switch (shape(first, at)) {
    case word_all_next:
        add_links(word, ~u64{0} << 1);
        add_links(word + 1, 1);
        return;
    case word_all_free:
        mark_free(word, ~u64{0});
        return;
    case word_mixed:
        break;
    }
    for (u32 i = 0; i < 64; ++i)
        count_entry(first + i, get32(at + std::size_t{4} * i) & 0x0fffffff, last);
}

// Counts the entries that lie whole in the piece of the FAT from start.
void count_piece(const fat_volume* volume, u32 start, u32 length) {
    u32 last = volume->geometry.clusters + 1;
    int bits = volume->geometry.fat_bits;
    if (bits == 12) {
        // A FAT12 FAT is one piece.
        for (u32 c = 2; c <= last; ++c) {
            u32 pair = get16(piece + c + c / 2);
            count_entry(c, (c & 1) != 0 ? pair >> 4 : pair & 0xfff, last);
        }
        return;
    }
    u32 width = static_cast<u32>(bits) / 8;
    u32 from = std::max(2u, start / width);
    u32 to = std::min(last, (start + length) / width - 1);
    const byte* at = piece + (from * width - start);
    if (bits == 16) {
        for (u32 c = from; c <= to; ++c, at += 2)
            count_entry(c, get16(at), last);
        return;
    }
    // A word at a time between the first word that starts in the piece and
    // the last that ends in it before the last cluster; one at a time
    // around them.
    u32 words_from = (from + 63) / 64 * 64;
    u32 words_to = std::min(to + 1, last) / 64 * 64;
    u32 c = from;
    for (; c < words_from && c <= to; ++c, at += 4)
        count_entry(c, get32(at) & 0x0fffffff, last);
    shape_finder shape = shapes_found();
    for (; c < words_to; c += 64, at += std::size_t{64} * 4)
        count_word(shape, c, at, last);
    for (; c <= to; ++c, at += 4)
        count_entry(c, get32(at) & 0x0fffffff, last);
}

// What the windows hold of the piece from start, changed or not, is the
// FAT as the run has it.
void overlay_windows(const fat_volume* volume, u32 start, u32 length) {
    for (const fat_window& window : volume->fat) {
        if (window.length == 0)
            continue;
        u32 from = std::max(start, window.start);
        u32 to = std::min(start + length, window.start + window.length);
        if (from < to)
            std::memcpy(piece + (from - start), window.bytes + (from - window.start), to - from);
    }
}

bool make_room(u32 words) {
    census.planes.reset();
    std::size_t all = static_cast<std::size_t>(words) * plane_free_words + words / 64 + 1;
    census.planes.reset(static_cast<u64*>(std::calloc(all, sizeof(u64))));
    census.words = words;
    return census.planes != nullptr;
}

// Counts the links of the root folder and of the FAT.  False on a failed
// read, or where there is no room for the count.
bool take_census(fat_volume* volume) {
    u32 last = volume->geometry.clusters + 1;
    census.stamp = 0;
    if (!make_room(last / 64 + 1))
        return false;
    if (volume->geometry.fat_bits == 32)
        add_link(volume->geometry.root_cluster);
    check_result read = each_entry(volume, [volume](u32, const byte* entry) {
        u32 first = claimed_cluster(volume, entry);
        if (is_cluster(volume, first))
            add_link(first);
        return check_clear;
    });
    if (read == check_failed)
        return false;
    u32 bytes = volume->geometry.fat_bits == 12
                    ? volume->geometry.fat_size
                    : (last + 1) * static_cast<u32>(volume->geometry.fat_bits / 8);
    for (u32 start = 0; start < bytes; start += piece_size) {
        u32 length = std::min(piece_size, bytes - start);
        if (!host_read(volume, volume->geometry.fat_offset[0] + start, piece, length))
            return false;
        overlay_windows(volume, start, length);
        count_piece(volume, start, length);
    }
    u32 claimed = 0;
    for (u32 w = 0; w < census.words; w += 64) {
        for (u64 words = plane(plane_free_words)[w / 64]; words != 0; words &= words - 1) {
            u32 word = w + static_cast<u32>(__builtin_ctzll(words));
            for (u64 both = plane(plane_free)[word] & plane(plane_linked)[word]; both != 0;
                 both &= both - 1)
                ++claimed;
        }
    }
    census.claimed_free = claimed;
    census.stamp = ++censuses_taken == 0 ? ++censuses_taken : censuses_taken;
    volume->census = census.stamp;
    return true;
}

bool counted(const fat_volume* volume) {
    return volume->census != 0 && volume->census == census.stamp;
}

// Census: whether each cluster of the chain from first, count long, was as
// the census found it either free with no link into it (taken since by
// this run) or in use with exactly one: its entry, or the cluster before
// it.  Clusters of a chain of the file's own that the run freed and took
// again were in use with one link.
bool census_owns(fat_volume* volume, u32 first, u32 count, bool* owns) {
    *owns = false;
    u32 cluster = first;
    for (u32 i = 0; i < count; ++i) {
        bool linked = has(plane_linked, cluster);
        if (has(plane_free, cluster) ? linked : !linked || has(plane_linked_twice, cluster))
            return true;
        if (i + 1 < count && !fat_get(volume, cluster, &cluster))
            return false;
    }
    *owns = true;
    return true;
}

// Census, FAT32: whether each cluster of the root folder's chain, as the
// mount walked it, is in use with exactly one link: the boot sector's for
// the first, the cluster before it for the rest.  A second link is another
// chain that runs into the root folder's, where a new entry would be
// written into another file's cluster.
bool census_holds_root(const fat_volume* volume) {
    u32 count = volume->geometry.root_entries / (volume->geometry.cluster_size / dir_entry_size);
    for (u32 i = 0; i < count; ++i) {
        u32 cluster = i == 0 ? volume->geometry.root_cluster : volume->root_chain[i - 1];
        if (has(plane_free, cluster) || !has(plane_linked, cluster) ||
            has(plane_linked_twice, cluster))
            return false;
    }
    return true;
}

// Census: whether a link names a free cluster that no open file's chain
// accounts for.  The chain of an open file that runs into a free cluster
// is only read, and the read fails there; the cluster is that chain's
// alone where it has one link.
bool census_claims(fat_volume* volume, bool* claims) {
    u32 explained[fat_files_max];
    u32 count = 0;
    for (const fat_open_file& file : volume->files) {
        if (!file.open)
            continue;
        const byte* entry = folder_entry(volume, file.entry);
        if (entry == nullptr)
            return false;
        u32 failures = volume->host_failures;
        u32 free_one;
        u32 walked;
        chain_end end = walk_chain(volume, claimed_cluster(volume, entry), &free_one, &walked);
        if (volume->host_failures != failures)
            return false;
        if (end == ends_free && has(plane_free, free_one) && has(plane_linked, free_one) &&
            !has(plane_linked_twice, free_one) &&
            std::find(explained, explained + count, free_one) == explained + count)
            explained[count++] = free_one;
    }
    *claims = census.claimed_free > count;
    return true;
}

// The census of the volume's links, taken now where the walks cannot
// answer: their allowance is spent, or would be.  False on a failed read,
// or where there is no room for it.
bool census_needed(fat_volume* volume, bool* taken) {
    bool affordable = true;
    if (!counted(volume) && !walks_affordable(volume, &affordable))
        return false;
    if (!counted(volume) && !affordable && !take_census(volume))
        return false;
    *taken = counted(volume);
    return true;
}

// Whether another chain shares a cluster with the chain from first to
// last, count long, of the entry at index.
bool shared_chain(fat_volume* volume, u32 index, u32 first, u32 last, u32 count, bool* shared) {
    bool taken;
    if (!census_needed(volume, &taken))
        return false;
    if (!taken) {
        check_result walked = other_ends_at(volume, index, last);
        if (walked == check_failed || (walked == check_too_dear && !census_needed(volume, &taken)))
            return false;
        if (walked != check_too_dear) {
            *shared = walked == check_hit;
            return true;
        }
    }
    bool owns;
    if (!census_owns(volume, first, count, &owns))
        return false;
    *shared = !owns;
    return true;
}

} // namespace

// The chain of the entry at index, which lies in the cache: its first
// cluster and its length in *first and *count.  A chain that runs on past
// the size is the file's all the same.  A shared chain marks the drive
// damaged.  False on a failed read.  The entry may have left the cache.
bool file_chain(fat_volume* volume, u32 index, const byte* entry, chain_state* state, u32* first,
                u32* count) {
    *first = first_cluster(volume, entry);
    u32 size = get32(entry + dir_file_size);
    u64 needed = size == 0 ? 0 : (static_cast<u64>(size) - 1) / volume->geometry.cluster_size + 1;
    *count = 0;
    *state = chain_unfit;
    if (*first == 0) {
        if (needed == 0)
            *state = chain_own;
        return true;
    }
    u32 last;
    u32 failures = volume->host_failures;
    if (needed > volume->geometry.clusters ||
        walk_chain(volume, *first, &last, count) != ends_marked || *count < needed)
        return volume->host_failures == failures;
    bool shared;
    if (!shared_chain(volume, index, *first, last, *count, &shared))
        return false;
    *state = shared ? chain_shared : chain_own;
    if (shared)
        volume->damaged = true;
    return true;
}

// Whether no chain runs into a cluster that the FAT holds as free, where a
// file written now could land and then share it, nor (FAT32) into the root
// folder's chain, where its new entry would land.  The chains of open
// files are left out: they are only read, and a read of a chain that is
// not whole fails.  Such a chain marks the drive damaged.  False then,
// and on a failed read.
bool no_free_claimed(fat_volume* volume) {
    bool taken;
    if (!census_needed(volume, &taken))
        return false;
    bool claimed = false;
    if (!taken) {
        check_result walked = walked_free_claims(volume);
        if (walked == check_failed || (walked == check_too_dear && !census_needed(volume, &taken)))
            return false;
        claimed = walked == check_hit;
    }
    if (taken && !census_claims(volume, &claimed))
        return false;
    if (taken && volume->geometry.fat_bits == 32 && !census_holds_root(volume))
        claimed = true;
    if (claimed)
        volume->damaged = true;
    return !claimed;
}

} // namespace fat_layer

using namespace fat_layer;

bool fat_links_counted(const fat_volume* volume) {
    return counted(volume);
}

fat_failure fat_why_failed(const fat_volume* volume) {
    return volume->twins     ? fat_failed_twins
           : volume->damaged ? fat_failed_damaged
                             : volume->failure;
}

void fat_twin_names(const fat_volume* volume, const char** first, const char** second) {
    *first = volume->twin_names[0];
    *second = volume->twin_names[1];
}
