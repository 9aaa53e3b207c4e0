// What a failing host file and a power loss leave in an image: at every
// failed read, write or flush of the host file, and after every one of its
// writes (in order, or with only the flushed ones and that write on the
// disk), fsck.fat finds at most lost clusters, config.sys holds its old or
// its complete new content, or config.tmp holds the new content where
// config.sys is gone, a failed run says so and one that says nothing ends
// with status 0, and a second run then finishes the job, leaving every FAT
// copy equal.
#include "config_update/config_update.h"
#include "tests/fat/fat_tools.h"
#include "tests/support/image_platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using fat_tools::put_file;
using fat_tools::view;

std::string lines(const char* line, int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += line;
    return text;
}

struct crash_case {
    const char* id;
    const char* kind;
    std::vector<put_file> before;
    std::string old_config;
    std::string new_config;
    bool counted = false; // the damage checks count the FAT's links
};

// Fifteen empty files, then the one given: its entry is the last of the
// root folder's first 512-byte sector, and a new file's lies in the next.
std::vector<put_file> after_fifteen(const put_file& last) {
    std::vector<put_file> files;
    for (char name = 'A'; name < 'A' + 15; ++name)
        files.push_back({std::string(1, name) + ".TXT", ""});
    files.push_back(last);
    return files;
}

// Each run deletes and frees a config.sys of several clusters, takes a
// stale config.tmp's entry over, writes the new one over several clusters
// and renames it; on the floppy config.sys has a long name, on FAT32
// FSInfo counts; on the last floppy config.sys's entry and config.tmp's
// lie in two sectors.
const crash_case crash_cases[] = {
    {"Floppy",
     "Floppy144M",
     {{"Config.Sys", "files=5\r\n" + lines("rem keep this line\r\n", 80)},
      {"CONFIG.TMP", lines("stale ", 300)}},
     "files=5\r\n" + lines("rem keep this line\r\n", 80),
     "FILES=15\r\n" + lines("REM KEEP THIS LINE\r\n", 80)},
    {"Fat32",
     "Fat32",
     {{"CONFIG.SYS", lines("device=x.sys\r\n", 150)}, {"CONFIG.TMP", lines("stale ", 300)}},
     lines("device=x.sys\r\n", 150),
     lines("DEVICE=X.SYS\r\n", 150) + "FILES=15\r\n"},
    {"Fat16",
     "Fat16",
     {{"CONFIG.SYS", lines("device=x.sys\r\n", 500)}, {"CONFIG.TMP", lines("stale ", 1000)}},
     lines("device=x.sys\r\n", 500),
     lines("DEVICE=X.SYS\r\n", 500) + "FILES=15\r\n"},
    {"Partitioned",
     "Partitioned",
     {{"CONFIG.SYS", lines("buffers=20\r\n", 100)}},
     lines("buffers=20\r\n", 100),
     lines("BUFFERS=20\r\n", 100) + "FILES=15\r\n"},
    // A big file first in the root folder: the damage checks count the
    // FAT's links rather than walk the root folder's chains.
    {"FloppyCounted",
     "Floppy144M",
     {{"BIG.DAT", std::string(300u << 10, 'b')},
      {"Config.Sys", "files=5\r\n" + lines("rem keep this line\r\n", 80)},
      {"CONFIG.TMP", lines("stale ", 300)}},
     "files=5\r\n" + lines("rem keep this line\r\n", 80),
     "FILES=15\r\n" + lines("REM KEEP THIS LINE\r\n", 80),
     true},
    {"Fat32Counted",
     "Fat32",
     {{"BIG.DAT", std::string(1u << 20, 'b')},
      {"CONFIG.SYS", lines("device=x.sys\r\n", 150)},
      {"CONFIG.TMP", lines("stale ", 300)}},
     lines("device=x.sys\r\n", 150),
     lines("DEVICE=X.SYS\r\n", 150) + "FILES=15\r\n",
     true},
    {"EntriesApart", "Floppy144M",
     after_fifteen({"CONFIG.SYS", "files=5\r\n" + lines("rem apart\r\n", 60)}),
     "files=5\r\n" + lines("rem apart\r\n", 60), "FILES=15\r\n" + lines("REM APART\r\n", 60)},
};

std::string name_of(const testing::TestParamInfo<std::size_t>& param) {
    return crash_cases[param.param].id;
}

// The parameter is the index of the case.
class FatCrash : public testing::TestWithParam<std::size_t> {
  protected:
    void SetUp() override {
        const crash_case& c = crash_cases[GetParam()];
        kind = &fat_tools::kind_named(c.kind);
        before = fat_tools::with_files(fat_tools::make_image(*kind),
                                       fat_tools::volume_offset(*kind), c.before);
    }

    // What a run cut off or failed must leave, and what a second run on it
    // then makes.
    void check_survivor(const std::string& image) {
        const crash_case& c = crash_cases[GetParam()];
        view left = fat_tools::look(image, fat_tools::volume_offset(*kind), true);
        EXPECT_EQ(left.complaints, "");
        bool old_kept = left.config == c.old_config;
        bool new_there = left.config == c.new_config;
        bool new_in_temp = left.config == "(none)" && left.temp == c.new_config;
        EXPECT_TRUE(old_kept || new_there || new_in_temp)
            << "config.sys: " << left.config << "\nconfig.tmp: " << left.temp;

        image_platform::load(image);
        EXPECT_EQ(update_config('d'), 0);
        view again =
            fat_tools::look(image_platform::image(), fat_tools::volume_offset(*kind), true);
        EXPECT_EQ(again.config, c.new_config);
        EXPECT_EQ(again.temp, "(none)");
        EXPECT_EQ(again.complaints, "");
        // A known count stays known; one left unknown may stay so, as
        // FAT32 allows, rather than be counted over the whole FAT.
        EXPECT_TRUE(!again.free_count_unknown || left.free_count_unknown);
        // A run that writes leaves the FAT copies equal.  One that only
        // finishes a cut-off run's rename changes no FAT: copies that the
        // power loss left unequal stay so, the first one right, as fsck.fat
        // and CHKDSK find and mend.
        const fat_geometry drive = image_platform::geometry();
        const std::string& made = image_platform::image();
        for (int copy = 1; copy < drive.fat_copies && !new_in_temp; ++copy)
            EXPECT_EQ(made.compare(drive.fat_offset[copy], drive.fat_size, made,
                                   drive.fat_offset[0], drive.fat_size),
                      0)
                << "FAT copy " << copy << " differs from the first";
    }

    const fat_tools::image_kind* kind = nullptr;
    std::string before;
};

TEST_P(FatCrash, EveryFailingHostOperation) {
    image_platform::load(before);
    ASSERT_EQ(update_config('d'), 0);
    EXPECT_EQ(fat_links_counted(&image_platform::drive()), crash_cases[GetParam()].counted);
    const image_platform::host_operation kinds[] = {
        image_platform::host_read, image_platform::host_write, image_platform::host_flush};
    const char* const names[] = {"read", "write", "flush"};
    int clean[3];
    for (image_platform::host_operation operation : kinds)
        clean[operation] = image_platform::count(operation);
    for (image_platform::host_operation operation : kinds) {
        for (int n = 1; n <= clean[operation]; ++n) {
            SCOPED_TRACE(std::string(names[operation]) + " " + std::to_string(n) + " of " +
                         std::to_string(clean[operation]) + " fails");
            image_platform::load(before);
            image_platform::fail(operation, n);
            int status = update_config('d');
            // The lines and the status agree: a run that reports success
            // says nothing.
            EXPECT_EQ(status == 0, image_platform::console_output().empty())
                << status << ": " << image_platform::console_output();
            EXPECT_EQ(image_platform::outside_requests(), 0);
            EXPECT_EQ(image_platform::open_files(), 0);
            const std::string& left = image_platform::image();
            EXPECT_TRUE(status == 1 ||
                        fat_tools::look(left, fat_tools::volume_offset(*kind)).config ==
                            crash_cases[GetParam()].new_config);
            check_survivor(left);
        }
    }
}

TEST_P(FatCrash, PowerLossAfterEveryHostWrite) {
    image_platform::load(before);
    ASSERT_EQ(update_config('d'), 0);
    std::vector<image_platform::logged_write> writes = image_platform::writes();
    ASSERT_GT(writes.size(), 5u);
    for (std::size_t n = 1; n <= writes.size(); ++n) {
        for (bool in_order : {true, false}) {
            // The same write with the same flushes before it.
            if (!in_order &&
                (n == 1 || writes[n - 2].flushes_before < writes[n - 1].flushes_before))
                continue;
            image_platform::load(before);
            ASSERT_EQ(update_config('d'), 0);
            SCOPED_TRACE("power lost after write " + std::to_string(n) + " of " +
                         std::to_string(writes.size()) +
                         (in_order ? "" : ", only the flushed ones before it on the disk"));
            check_survivor(image_platform::after_write(n, in_order));
        }
    }
}

// Between two flushes the disk may put the writes in any order, and a power
// loss may leave any of them: every set of the writes since a flush, with
// every write before that flush, must leave what a cut-off run may.
TEST_P(FatCrash, PowerLossWithAnyOfTheWritesSinceAFlush) {
    image_platform::load(before);
    ASSERT_EQ(update_config('d'), 0);
    // A copy: each check loads an image afresh, and the log with it.
    std::vector<image_platform::logged_write> writes = image_platform::writes();
    std::size_t sets = 0;
    for (std::size_t from = 0; from < writes.size();) {
        std::size_t to = from;
        while (to < writes.size() && writes[to].flushes_before == writes[from].flushes_before)
            ++to;
        const std::size_t count = to - from;
        ASSERT_LE(count, 10u) << "writes " << from + 1 << " to " << to
                              << " share a flush: too many to try every set of";
        for (unsigned landed = 1; landed < 1u << count; ++landed) {
            std::string image = before;
            std::string which;
            for (std::size_t i = 0; i < to; ++i) {
                if (i >= from && (landed >> (i - from) & 1u) == 0)
                    continue;
                image.replace(writes[i].offset, writes[i].bytes.size(), writes[i].bytes);
                if (i >= from)
                    which += " " + std::to_string(i + 1);
            }
            SCOPED_TRACE("power lost after flush " + std::to_string(writes[from].flushes_before) +
                         " with writes" + which + " of " + std::to_string(writes.size()) +
                         " on the disk");
            check_survivor(image);
            ++sets;
        }
        from = to;
    }
    EXPECT_GT(sets, writes.size());
}

INSTANTIATE_TEST_SUITE_P(Images, FatCrash,
                         testing::Range(std::size_t{0}, sizeof crash_cases / sizeof crash_cases[0]),
                         name_of);

} // namespace
