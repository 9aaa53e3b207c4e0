// The drive's operations called directly: what each refuses, and files
// written side by side, flushed half-way and deleted while another is
// being written, read back with mtools.
#include "platform/fat/fat_layout.h"
#include "platform/fat/fat_volume.h"
#include "tests/fat/fat_tools.h"
#include "tests/support/image_platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Loads and mounts an image for direct calls, without update_config. The drive belongs to
// image_platform, so the caller only borrows the pointer and must not free it.
fat_volume* opened(const std::string& image) {
    image_platform::load(image);
    EXPECT_EQ(image_platform::mount(), fat_opened);
    return &image_platform::drive();
}

// The second argument is a shell command for what put_file cannot do, such as setting an attribute
// or making a folder; it runs after the files are in place.
std::string floppy_with(const std::vector<fat_tools::put_file>& files,
                        const std::string& more = "") {
    return fat_tools::with_files(fat_tools::make_image(fat_tools::image_kinds[1]), 0, files, more);
}

// Names in lower case are used in some calls on purpose: they must meet the same entries as upper
// case ones.
TEST(FatLayer, RefusesWhatDosRefuses) {
    std::string before = floppy_with({{"CONFIG.SYS", "read only"}, {"OTHER.TXT", "other"}},
                                     "mattrib -i $IMG +r ::CONFIG.SYS && mmd -i $IMG ::DIR");
    fat_volume* drive = opened(before);
    struct refused {
        const char* name;
        int result;
    };
    // The calls run in this order on one drive while the table is being built, before any result
    // is checked. A refused call must therefore leave nothing open or changed. The read of 0 bytes
    // still has to give -1, since 0 is what a read at the end of a file returns.
    const refused cases[] = {
        {"create_new over a file", fat_create_new(drive, "OTHER.TXT")},
        {"create_new over a folder", fat_create_new(drive, "DIR")},
        {"create over a read-only file", fat_create(drive, "CONFIG.SYS")},
        {"create over a folder", fat_create(drive, "dir")},
        {"delete a read-only file", fat_delete(drive, "CONFIG.SYS")},
        {"delete a folder", fat_delete(drive, "DIR")},
        {"delete nothing", fat_delete(drive, "MISSING")},
        {"open a folder", fat_open_read(drive, "DIR")},
        {"open nothing", fat_open_read(drive, "MISSING")},
        {"rename onto a file", fat_rename(drive, "OTHER.TXT", "config.sys")},
        {"rename onto a folder", fat_rename(drive, "OTHER.TXT", "DIR")},
        {"rename onto itself", fat_rename(drive, "OTHER.TXT", "OTHER.TXT")},
        {"rename a folder", fat_rename(drive, "DIR", "NEW")},
        {"rename nothing", fat_rename(drive, "MISSING", "NEW")},
        {"rename to a bad name", fat_rename(drive, "OTHER.TXT", "A*B")},
        {"empty name", fat_create(drive, "")},
        {"only an extension", fat_create(drive, ".SYS")},
        {"base of nine", fat_create(drive, "TOOLONGNA.SYS")},
        {"extension of four", fat_create(drive, "A.BCDE")},
        {"two dots", fat_create(drive, "A.B.C")},
        {"blank", fat_create(drive, "A B")},
        {"wildcard", fat_create(drive, "A?")},
        {"path", fat_create(drive, "A\\B")},
        {"read a file not open", fat_read(drive, 3, nullptr, 0)},
        {"close a file not open", fat_close(drive, -1)},
    };
    for (const refused& c : cases)
        EXPECT_EQ(c.result, -1) << c.name;
    // Checked once for all the calls together: refusing must not cost a write, not even one that
    // puts back what was there.
    EXPECT_EQ(image_platform::writes().size(), 0u);
    EXPECT_EQ(image_platform::image(), before);
}

TEST(FatLayer, KeepsToItsOpenFiles) {
    fat_volume* drive = opened(floppy_with({{"A", "a"}, {"B", "b"}}));
    fat_file a = fat_open_read(drive, "a");
    ASSERT_GE(a, 0);
    // An open file can be neither deleted nor created anew, since both would free clusters that
    // its handle still reads from.
    EXPECT_EQ(fat_delete(drive, "A"), -1);
    EXPECT_EQ(fat_create(drive, "A"), -1);
    std::vector<fat_file> files;
    // Starts at 1 because the handle on A already takes one of the fat_files_max places. The same
    // file may be open for reading several times.
    for (int i = 1; i < fat_files_max; ++i)
        files.push_back(fat_open_read(drive, "B"));
    for (fat_file file : files)
        EXPECT_GE(file, 0);
    // With every place taken, opening and creating both fail, though the files and the free space
    // are there.
    EXPECT_EQ(fat_open_read(drive, "B"), -1);
    EXPECT_EQ(fat_create(drive, "C"), -1);
    EXPECT_EQ(fat_close(drive, a), 0);
    // A handle is good for one close; after that it counts as not open.
    EXPECT_EQ(fat_close(drive, a), -1);
    // The same delete that failed above now works, so the close has let go of the file, while the
    // handles on B do not matter to it.
    EXPECT_EQ(fat_delete(drive, "A"), 0);
    for (fat_file file : files)
        EXPECT_EQ(fat_close(drive, file), 0);
}

// Writes text in pieces of at most piece bytes.
bool write_in_pieces(fat_volume* drive, fat_file file, const std::string& text, std::size_t piece) {
    // The last piece is what is left: 700 bytes in pieces of 300 go as 300, 300 and 100. Empty
    // text makes no call and succeeds. piece must not be 0, or the loop would not move on.
    for (std::size_t at = 0; at < text.size(); at += piece) {
        std::string part = text.substr(at, piece);
        if (fat_write(drive, file, part.data(), static_cast<int>(part.size())) != 0)
            return false;
    }
    return true;
}

// Reads with a buffer of the caller's size, so that reads can start and end inside a cluster. A
// read error ends the loop like the end of the file does and shows up as text that is too short.
std::string read_all(fat_volume* drive, const char* name, int piece) {
    fat_file file = fat_open_read(drive, name);
    std::string text;
    std::vector<char> buffer(static_cast<std::size_t>(piece));
    int got;
    while (file >= 0 && (got = fat_read(drive, file, buffer.data(), piece)) > 0)
        text.append(buffer.data(), static_cast<std::size_t>(got));
    // If the file did not open, the handle is negative and this close fails, so a missing file is
    // reported here by name.
    EXPECT_EQ(fat_close(drive, file), 0) << name;
    return text;
}

// A name whose first byte is 0xE5, the mark of a deleted entry, is stored
// with 0x05 in its place, as DOS stores it, and found again by its name.
TEST(FatLayer, ANameStartingWithTheDeletedMarkIsStoredAs05) {
    fat_volume* drive = opened(floppy_with({}));
    const char name[] = "\xe5NAME.TXT";
    fat_file file = fat_create_new(drive, name);
    ASSERT_GE(file, 0);
    EXPECT_EQ(fat_write(drive, file, "kept", 4), 0);
    EXPECT_EQ(fat_close(drive, file), 0);
    const fat_geometry geometry = image_platform::geometry();
    EXPECT_EQ(
        image_platform::image().compare(geometry.root_offset, dir_name_size, "\x05NAME   TXT"), 0);
    EXPECT_EQ(read_all(drive, name, 512), "kept");
    EXPECT_EQ(fat_create_new(drive, name), -1);
    EXPECT_EQ(fat_delete(drive, name), 0);
    EXPECT_EQ(fat_open_read(drive, name), -1);
}

// Both files take clusters from the same free space while neither is closed, so a cluster given
// out but not yet written to the FAT must not be given out twice.
TEST(FatLayer, FilesWrittenSideBySideFlushedAndDeletedBetween) {
    std::string first(3000, '1');
    std::string second(2500, '2');
    std::string more(1700, '3');
    // Once A.TXT is gone, OLD.TXT lies between free clusters.
    fat_volume* drive = opened(floppy_with({{"A.TXT", "a"}, {"OLD.TXT", std::string(4000, 'o')}}));
    fat_file one = fat_create_new(drive, "ONE.TXT");
    fat_file two = fat_create(drive, "TWO.TXT");
    ASSERT_GE(one, 0);
    ASSERT_GE(two, 0);
    // Taking turns, each a cluster's worth and more at a time.
    for (std::size_t at = 0; at < 3000; at += 700) {
        // Pieces of 300 and 700 bytes do not fit clusters of 512, so writes start in partly filled
        // clusters and run across their ends.
        EXPECT_TRUE(write_in_pieces(drive, one, first.substr(at, 700), 300));
        // The second text is shorter: in the last round at is 2800 and the text has 2500 bytes,
        // and substr throws when it starts past the end.
        if (at < second.size()) {
            EXPECT_TRUE(write_in_pieces(drive, two, second.substr(at, 700), 700));
        }
    }
    // Commits ONE.TXT only; TWO.TXT stays uncommitted while the deletes below change the FAT.
    EXPECT_EQ(fat_flush(drive, one), 0);
    EXPECT_EQ(fat_delete(drive, "A.TXT"), 0);
    // On top of a committed chain, whose last cluster is partly filled.
    EXPECT_TRUE(write_in_pieces(drive, one, more, 1000));
    // Freed while ONE.TXT has clusters not yet in the FAT, before and after
    // OLD.TXT's.
    EXPECT_EQ(fat_delete(drive, "OLD.TXT"), 0);
    // TWO.TXT goes on after both deletes, when freed clusters lie below and between those it
    // already has.
    EXPECT_TRUE(write_in_pieces(drive, two, more, 100));
    EXPECT_EQ(fat_close(drive, one), 0);
    EXPECT_EQ(fat_close(drive, two), 0);
    EXPECT_EQ(image_platform::outside_requests(), 0);

    // Reads first through the drive's own code, in pieces both smaller and larger than a cluster,
    // and then through mtools, which would not share a mistake made in both writing and reading.
    EXPECT_EQ(read_all(drive, "ONE.TXT", 333), first + more);
    EXPECT_EQ(read_all(drive, "TWO.TXT", 4096), second + more);
    const std::string& after = image_platform::image();
    EXPECT_EQ(fat_tools::mtools("mtype", after, 0, "::ONE.TXT"), first + more);
    EXPECT_EQ(fat_tools::mtools("mtype", after, 0, "::TWO.TXT"), second + more);
    fat_tools::view seen = fat_tools::look(after, 0);
    // The deleted names must be gone as well, and the check below finds clusters that were lost or
    // belong to both files.
    EXPECT_EQ(seen.names, (std::vector<std::string>{"ONE.TXT", "TWO.TXT"}));
    EXPECT_EQ(seen.complaints, "");
}

// What a flush has committed must outlive a later failure on the same handle.
TEST(FatLayer, AFailedWriteLeavesTheFileAsLastCommitted) {
    fat_volume* drive = opened(floppy_with({}));
    fat_file file = fat_create_new(drive, "A.TXT");
    std::string text(1500, 'a');
    EXPECT_EQ(fat_write(drive, file, text.data(), 1500), 0);
    EXPECT_EQ(fat_flush(drive, file), 0);
    // The count covers the writes made so far, so one more picks the very next write to the host
    // file.
    image_platform::fail(image_platform::host_write,
                         image_platform::count(image_platform::host_write) + 1);
    EXPECT_EQ(fat_write(drive, file, text.data(), 1500), -1);
    // Ten bytes would fit in the partly filled last cluster, yet the call must fail: after one
    // failed write the file takes no more, and flush and close report it too. A caller that looks
    // only at the result of the close still learns of it.
    EXPECT_EQ(fat_write(drive, file, text.data(), 10), -1);
    EXPECT_EQ(fat_flush(drive, file), -1);
    EXPECT_EQ(fat_close(drive, file), -1);
    // Exactly the 1500 flushed bytes, with nothing of the failed write and no change to the old
    // size.
    EXPECT_EQ(read_all(drive, "A.TXT", 512), text);
    fat_tools::view seen = fat_tools::look(image_platform::image(), 0);
    EXPECT_EQ(seen.complaints, "");
}

// A new entry is written once, at the file's commit: a file created and
// committed with nothing in it is on the disk all the same, by a flush or
// a close, and over an empty file of that name too.
TEST(FatLayer, AFileCreatedEmptyIsOnTheDiskOnceCommitted) {
    struct empty_case {
        const char* name;
        bool exclusive;
        bool flushed;
        std::vector<fat_tools::put_file> before;
    };
    const empty_case cases[] = {
        {"create_new, then close", true, false, {}},
        {"create_new, flush, then close", true, true, {}},
        {"create, then close", false, false, {{"OTHER.TXT", "other"}}},
        {"create over an empty file", false, false, {{"EMPTY.TXT", ""}}},
    };
    for (const empty_case& c : cases) {
        SCOPED_TRACE(c.name);
        fat_volume* drive = opened(floppy_with(c.before));
        fat_file made =
            c.exclusive ? fat_create_new(drive, "EMPTY.TXT") : fat_create(drive, "EMPTY.TXT");
        ASSERT_GE(made, 0);
        if (c.flushed) {
            EXPECT_EQ(fat_flush(drive, made), 0);
            EXPECT_GT(image_platform::count(image_platform::host_flush), 0);
        }
        EXPECT_EQ(fat_close(drive, made), 0);
        fat_tools::view seen = fat_tools::look(image_platform::image(), 0);
        std::vector<std::string> names{"EMPTY.TXT"};
        if (!c.before.empty() && c.before[0].name != "EMPTY.TXT")
            names.insert(names.begin() + (c.before[0].name < "EMPTY.TXT" ? 0 : 1),
                         c.before[0].name);
        EXPECT_EQ(seen.names, names);
        EXPECT_EQ(fat_tools::mtools("mtype", image_platform::image(), 0, "::EMPTY.TXT"), "");
        EXPECT_EQ(seen.complaints, "");
    }
}

// A host call that fails while a new entry is still only in the cached
// folder sector loses the entry: its file fails rather than commit into
// the free entry the disk still holds there, which another file may take.
TEST(FatLayer, AFailedHostCallFailsTheFileWhoseEntryItLost) {
    std::string kept(1500, 'k');
    fat_volume* drive = opened(floppy_with({{"KEEP.TXT", kept}}));
    fat_file reading = fat_open_read(drive, "KEEP.TXT");
    fat_file lost = fat_create_new(drive, "LOST.TXT");
    ASSERT_GE(reading, 0);
    ASSERT_GE(lost, 0);
    std::string text(700, 'l');
    EXPECT_EQ(fat_write(drive, lost, text.data(), 700), 0);
    image_platform::fail(image_platform::host_read,
                         image_platform::count(image_platform::host_read) + 1);
    char buffer[100];
    EXPECT_EQ(fat_read(drive, reading, buffer, sizeof buffer), -1);
    fat_file other = fat_create_new(drive, "OTHER.TXT");
    ASSERT_GE(other, 0);
    std::string more(300, 'o');
    EXPECT_EQ(fat_write(drive, other, more.data(), 300), 0);
    EXPECT_EQ(fat_close(drive, other), 0);
    EXPECT_EQ(fat_write(drive, lost, text.data(), 10), -1);
    EXPECT_EQ(fat_close(drive, lost), -1);
    EXPECT_EQ(fat_close(drive, reading), 0);
    const std::string& after = image_platform::image();
    EXPECT_EQ(fat_tools::mtools("mtype", after, 0, "::OTHER.TXT"), more);
    EXPECT_EQ(fat_tools::mtools("mtype", after, 0, "::KEEP.TXT"), kept);
    fat_tools::view seen = fat_tools::look(after, 0, true);
    EXPECT_EQ(seen.names, (std::vector<std::string>{"KEEP.TXT", "OTHER.TXT"}));
    EXPECT_EQ(seen.complaints, "");
}

// Clusters that follow each other on the disk go in one host call, and a
// file whose clusters lie apart is read and written whole all the same.
TEST(FatLayer, ClustersInARowAreOneHostCall) {
    // 8292 bytes, which is 17 clusters of 512 with 100 bytes in the last.
    std::string text(16 * 512 + 100, 'r');
    // Breaks up the run of equal bytes, so that clusters read or written in the wrong order give a
    // different text.
    for (std::size_t i = 0; i < text.size(); i += 7)
        text[i] = static_cast<char>('a' + i % 26);
    struct row_case {
        const char* name;
        std::string before;
        int calls; // host reads of the whole file, host writes of its new copy
    };
    // Ten one-cluster files with every second one gone leave five
    // single free clusters before the free run.
    std::vector<fat_tools::put_file> ten;
    std::string gaps;
    for (int i = 0; i < 10; ++i) {
        // Each file takes one cluster, F0 to F9 on 2 to 11. Deleting the even ones frees 2, 4, 6,
        // 8 and 10, and the unbroken free space starts at 12.
        ten.push_back({"F" + std::to_string(i), "f"});
        if (i % 2 == 0)
            gaps += " ::F" + std::to_string(i);
    }
    // On the fresh floppy the 17 clusters follow OLD.TXT in one row, hence one call. With the
    // gaps, five clusters go singly and the other twelve in one row, hence 5 + 1 = 6.
    const row_case cases[] = {
        {"a fresh floppy", floppy_with({{"OLD.TXT", text}}), 1},
        {"free clusters apart", floppy_with(ten, "mdel -i $IMG" + gaps), 6},
    };
    for (const row_case& c : cases) {
        SCOPED_TRACE(c.name);
        fat_volume* drive = opened(c.before);
        fat_file made = fat_create_new(drive, "NEW.TXT");
        ASSERT_GE(made, 0);
        // Taken after the file is created and compared before it is closed, so writes to the
        // folder and the FAT made by those two calls are not counted.
        int writes = image_platform::count(image_platform::host_write);
        EXPECT_EQ(fat_write(drive, made, text.data(), static_cast<int>(text.size())), 0);
        EXPECT_EQ(image_platform::count(image_platform::host_write) - writes, c.calls);
        EXPECT_EQ(fat_close(drive, made), 0);
        fat_file file = fat_open_read(drive, "NEW.TXT");
        ASSERT_GE(file, 0);
        // One byte longer than the file, so the read asks for more than there is and must return
        // the file's size instead of the buffer's.
        std::string back(text.size() + 1, '\0');
        // Taken after the open, so that what the open itself reads is left out of the count.
        int reads = image_platform::count(image_platform::host_read);
        EXPECT_EQ(fat_read(drive, file, back.data(), static_cast<int>(back.size())),
                  static_cast<int>(text.size()));
        EXPECT_EQ(image_platform::count(image_platform::host_read) - reads, c.calls);
        EXPECT_EQ(back.substr(0, text.size()), text);
        EXPECT_EQ(fat_close(drive, file), 0);
        EXPECT_EQ(fat_tools::mtools("mtype", image_platform::image(), 0, "::NEW.TXT"), text);
    }
}

} // namespace
