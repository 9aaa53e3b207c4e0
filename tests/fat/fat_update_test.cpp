// The update run on images of every kind, read back with mtools and judged
// by fsck.fat.
#include "config_update/config_update.h"
#include "tests/fat/fat_tools.h"
#include "tests/support/image_platform.h"
#include "tests/support/reference_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using fat_tools::image_kind;

// One run of the update: the files put in beforehand, in that order, then the status and root
// folder expected after it. names_after must be sorted, because look() sorts the names it finds.
struct update_case {
    const char* name;
    std::vector<fat_tools::put_file> before;
    int status;
    std::string config_after;
    std::vector<std::string> names_after;
};

// Comes to 31390 bytes, so it takes eight clusters even where a cluster has 4096. It must stay
// above update_cases, which copies it: objects in one source file are initialized in the order
// they are written.
const std::string long_file = [] {
    std::string text;
    for (int i = 0; i < 900; ++i)
        text += "rem line " + std::to_string(i) + " of a long config.sys\r\n";
    return text;
}();

const update_case update_cases[] = {
    {"no config.sys", {}, 0, "FILES=15\r\n", {"CONFIG.SYS"}},
    {"too few files",
     {{"CONFIG.SYS", "files=10\r\nbuffers=20\r\n"}},
     0,
     "FILES=15\r\nBUFFERS=20\r\n",
     {"CONFIG.SYS"}},
    {"no files line",
     {{"CONFIG.SYS", "device=himem.sys\r\n"}},
     0,
     "DEVICE=HIMEM.SYS\r\nFILES=15\r\n",
     {"CONFIG.SYS"}},
    {"enough files", {{"CONFIG.SYS", "FILES=30\r\n"}}, 0, "FILES=30\r\n", {"CONFIG.SYS"}},
    {"empty config.sys", {{"CONFIG.SYS", ""}}, 0, "FILES=15\r\n", {"CONFIG.SYS"}},
    {"lower-case name beside other files",
     {{"AUTOEXEC.BAT", "@echo off\r\n"}, {"config.sys", "files=5\r\n"}},
     0,
     "FILES=15\r\n",
     {"AUTOEXEC.BAT", "CONFIG.SYS"}},
    {"long config.sys over many clusters",
     {{"CONFIG.SYS", long_file}},
     0,
     reference::upcased(long_file) + "FILES=15\r\n",
     {"CONFIG.SYS"}},
    {"stale config.tmp beside",
     {{"CONFIG.SYS", "files=8\r\n"}, {"CONFIG.TMP", std::string(5000, 'x')}},
     0,
     "FILES=15\r\n",
     {"CONFIG.SYS"}},
    {"cut-off run left config.tmp",
     {{"CONFIG.TMP", "FILES=15\r\nBUFFERS=9\r\n"}},
     0,
     "FILES=15\r\nBUFFERS=9\r\n",
     {"CONFIG.SYS"}},
};

class FatUpdate : public testing::TestWithParam<image_kind> {};

TEST_P(FatUpdate, EveryCase) {
    const image_kind& kind = GetParam();
    // Made once for the kind; with_files() returns a changed copy, so no case sees the files of
    // the one before.
    std::string blank = fat_tools::make_image(kind);
    ASSERT_FALSE(blank.empty());
    for (const update_case& c : update_cases) {
        SCOPED_TRACE(c.name);
        image_platform::load(
            fat_tools::with_files(blank, fat_tools::volume_offset(kind), c.before));
        EXPECT_EQ(update_config('d'), c.status);
        EXPECT_EQ(image_platform::open_result(), fat_opened);
        EXPECT_EQ(image_platform::console_output(), "");
        EXPECT_EQ(image_platform::open_files(), 0);
        EXPECT_EQ(image_platform::outside_requests(), 0);
        // Lost clusters are not allowed here, so a completed update that leaks even one shows up
        // as a complaint.
        fat_tools::view after =
            fat_tools::look(image_platform::image(), fat_tools::volume_offset(kind));
        EXPECT_EQ(after.config, c.config_after);
        EXPECT_EQ(after.names, c.names_after);
        EXPECT_EQ(after.complaints, "");
    }
}

// image_kinds and its count are constants set before any code runs, so it does not matter which
// source file is initialized first.
INSTANTIATE_TEST_SUITE_P(Images, FatUpdate,
                         testing::ValuesIn(fat_tools::image_kinds,
                                           fat_tools::image_kinds + fat_tools::image_kind_count),
                         [](const testing::TestParamInfo<image_kind>& param) {
                             // The id becomes the last part of the test's name, as in
                             // Images/FatUpdate.EveryCase/Fat16, so it must be unique and free of
                             // spaces and punctuation.
                             return std::string(param.param.id);
                         });

} // namespace
