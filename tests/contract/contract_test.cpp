// The platform's contract, as the core relies on it, run against each disk
// alike: the in-memory one that the unit, fault and crash tests trust, the
// Linux program's on a real folder and on a FAT floppy image, and the
// Windows program's on a real drive and on an image, under Wine.  Each
// case lays a few things on an empty drive D, does one operation and names
// what it returns and what the drive holds afterwards; the file outside the
// drive, where links lead, must never change.
#include "platform/platform.h"
#include "tests/contract/contract_disk.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

enum class thing { file, read_only, folder, link, fifo };

struct laid {
    std::string name;
    thing kind;
    std::string bytes;
};

enum class operation { open_read, create, create_new, remove, rename };

struct contract_case {
    std::string title;
    std::vector<laid> before;
    operation op;
    std::string name;
    std::string new_name; // for a rename
    bool succeeds;
    // What the opened file reads, for an open that succeeds.
    std::string reads;
    // The drive afterwards, in the spellings of a disk that keeps case;
    // the same as before when unchanged is set.
    bool unchanged;
    std::map<std::string, std::string> after;
};

const char* const old_text = "files=5\r\n";
const char* const new_text = "FILES=15\r\n";
// What a created file is given before it is closed.
const char* const written = "written\r\n";

// Names the case where a check fails.
void PrintTo(const contract_case& c, std::ostream* out) {
    *out << c.title;
}

std::string entry_of(const laid& item) {
    switch (item.kind) {
    case thing::file:
        return "file " + item.bytes;
    case thing::read_only:
        return "read-only " + item.bytes;
    case thing::folder:
        return "folder";
    case thing::link:
        return "link";
    case thing::fifo:
        return "fifo";
    }
    return "";
}

contract_case unchanged_case(std::string title, std::vector<laid> before, operation op,
                             std::string name, std::string new_name = "") {
    return {std::move(title),
            std::move(before),
            op,
            std::move(name),
            std::move(new_name),
            false,
            "",
            true,
            {}};
}

contract_case changing_case(std::string title, std::vector<laid> before, operation op,
                            std::string name, std::string new_name, std::string reads,
                            std::map<std::string, std::string> after) {
    return {std::move(title),
            std::move(before),
            op,
            std::move(name),
            std::move(new_name),
            true,
            std::move(reads),
            false,
            std::move(after)};
}

// The cases of plain files, which every disk holds.
std::vector<contract_case> file_cases() {
    const laid config{"CONFIG.SYS", thing::file, old_text};
    const laid temp{"CONFIG.TMP", thing::file, new_text};
    const laid read_only{"CONFIG.SYS", thing::read_only, old_text};
    return {
        changing_case("open reads a file whatever the case of its name", {config},
                      operation::open_read, "config.sys", "", old_text,
                      {{"CONFIG.SYS", std::string("file ") + old_text}}),
        unchanged_case("open of a missing file", {temp}, operation::open_read, "config.sys"),
        changing_case("create makes a missing file", {}, operation::create, "config.tmp", "", "",
                      {{"config.tmp", std::string("file ") + written}}),
        changing_case("create empties a file in another case", {temp}, operation::create,
                      "config.tmp", "", "", {{"CONFIG.TMP", std::string("file ") + written}}),
        unchanged_case("create over a read-only file", {read_only}, operation::create,
                       "config.sys"),
        changing_case("create-new makes a missing file", {temp}, operation::create_new,
                      "config.sys", "", "",
                      {{"CONFIG.TMP", std::string("file ") + new_text},
                       {"config.sys", std::string("file ") + written}}),
        unchanged_case("create-new on an existing name in another case", {config},
                       operation::create_new, "config.sys"),
        changing_case("delete of a file", {config, temp}, operation::remove, "config.sys", "", "",
                      {{"CONFIG.TMP", std::string("file ") + new_text}}),
        unchanged_case("delete of a read-only file", {read_only}, operation::remove, "config.sys"),
        unchanged_case("delete of a missing file", {temp}, operation::remove, "config.sys"),
        changing_case("rename to a free name", {temp}, operation::rename, "config.tmp",
                      "config.sys", "", {{"config.sys", std::string("file ") + new_text}}),
        unchanged_case("rename onto a taken name", {config, temp}, operation::rename, "config.tmp",
                       "config.sys"),
        unchanged_case("rename onto a read-only file", {read_only, temp}, operation::rename,
                       "config.tmp", "config.sys"),
        unchanged_case("rename of a missing file", {config}, operation::rename, "config.tmp",
                       "config.new"),
    };
}

// A folder, a link and a FIFO where a file is looked for are there, but are
// no file: every operation on or onto them fails and leaves them be.
std::vector<contract_case> no_file_cases() {
    std::vector<contract_case> cases;
    const std::pair<thing, const char*> kinds[] = {
        {thing::folder, "folder"}, {thing::link, "link"}, {thing::fifo, "fifo"}};
    for (const auto& kind : kinds) {
        const laid odd{"CONFIG.SYS", kind.first, ""};
        const laid temp{"CONFIG.TMP", thing::file, new_text};
        const std::string in_place = std::string(" of a ") + kind.second;
        cases.push_back(
            unchanged_case("open" + in_place, {odd}, operation::open_read, "config.sys"));
        cases.push_back(
            unchanged_case("create" + in_place, {odd}, operation::create, "config.sys"));
        cases.push_back(
            unchanged_case("create-new" + in_place, {odd}, operation::create_new, "config.sys"));
        cases.push_back(
            unchanged_case("delete" + in_place, {odd}, operation::remove, "config.sys"));
        cases.push_back(unchanged_case("rename" + in_place, {odd}, operation::rename, "config.sys",
                                       "config.new"));
        cases.push_back(unchanged_case(std::string("rename onto a ") + kind.second, {odd, temp},
                                       operation::rename, "config.tmp", "config.sys"));
    }
    return cases;
}

// Two names that differ only in case cannot be on a DOS disk; a disk that
// keeps case may hold them, and no operation picks one of them.
std::vector<contract_case> twin_cases() {
    const std::vector<laid> twins = {{"CONFIG.SYS", thing::file, "one\r\n"},
                                     {"config.sys", thing::file, "two\r\n"},
                                     {"CONFIG.TMP", thing::file, new_text}};
    const std::vector<laid> temp_twins = {{"CONFIG.TMP", thing::file, "one\r\n"},
                                          {"Config.Tmp", thing::file, "two\r\n"}};
    return {
        unchanged_case("open of twins", twins, operation::open_read, "config.sys"),
        unchanged_case("create of twins", twins, operation::create, "config.sys"),
        unchanged_case("create-new of twins", twins, operation::create_new, "config.sys"),
        unchanged_case("delete of twins", twins, operation::remove, "config.sys"),
        unchanged_case("rename onto twins", twins, operation::rename, "config.tmp", "config.sys"),
        unchanged_case("rename of twins", temp_twins, operation::rename, "config.tmp",
                       "config.sys"),
    };
}

// Whether this disk can hold what the case lays.
bool can_hold(const contract_case& c) {
    std::map<std::string, int> spellings;
    for (const laid& item : c.before) {
        if ((item.kind == thing::link || item.kind == thing::fifo) &&
            !contract_disk::holds_links_and_fifos())
            return false;
        std::string name = item.name;
        for (char& letter : name)
            letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
        if (++spellings[name] > 1 && !contract_disk::keeps_case())
            return false;
    }
    return true;
}

// The cases this disk can hold.
std::vector<contract_case> all_cases() {
    std::vector<contract_case> cases;
    for (auto* some : {&file_cases, &no_file_cases, &twin_cases}) {
        for (contract_case& c : some()) {
            if (can_hold(c))
                cases.push_back(std::move(c));
        }
    }
    return cases;
}

std::string drive_name(const std::string& name) {
    return "D:\\" + name;
}

// The names as this disk shows them: upper case where it keeps no case.
std::map<std::string, std::string> as_shown(const std::map<std::string, std::string>& entries) {
    if (contract_disk::keeps_case())
        return entries;
    std::map<std::string, std::string> shown;
    for (const auto& entry : entries) {
        std::string name = entry.first;
        for (char& c : name)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        shown[name] = entry.second;
    }
    return shown;
}

// Lays a thing; false where this disk has no such thing.
bool lay(const laid& item) {
    switch (item.kind) {
    case thing::file:
        contract_disk::lay_file(item.name, item.bytes);
        return true;
    case thing::read_only:
        contract_disk::lay_read_only_file(item.name, item.bytes);
        return true;
    case thing::folder:
        contract_disk::lay_folder(item.name);
        return true;
    case thing::link:
        return contract_disk::lay_link(item.name);
    case thing::fifo:
        return contract_disk::lay_fifo(item.name);
    }
    return false;
}

std::string read_all(plat_file file) {
    std::string bytes;
    char block[64];
    int count;
    while ((count = plat_read(file, block, sizeof block)) > 0)
        bytes.append(block, static_cast<size_t>(count));
    EXPECT_EQ(count, 0);
    return bytes;
}

// Does the case's operation; true when it succeeded.
bool perform(const contract_case& c) {
    std::string name = drive_name(c.name);
    plat_file file = -1;
    switch (c.op) {
    case operation::open_read:
        file = plat_open_read(name.c_str());
        if (file >= 0) {
            EXPECT_EQ(read_all(file), c.reads);
        }
        break;
    case operation::create:
        file = plat_create(name.c_str());
        break;
    case operation::create_new:
        file = plat_create_new(name.c_str());
        break;
    case operation::remove:
        return plat_delete(name.c_str()) == 0;
    case operation::rename:
        return plat_rename(name.c_str(), drive_name(c.new_name).c_str()) == 0;
    }
    if (file < 0)
        return false;
    if (c.op != operation::open_read) {
        EXPECT_EQ(plat_write(file, written, static_cast<int>(std::string(written).size())), 0);
    }
    EXPECT_EQ(plat_close(file), 0);
    return true;
}

class Contract : public testing::TestWithParam<contract_case> {
  protected:
    void SetUp() override {
        contract_disk::start();
        outside = contract_disk::outside_bytes();
    }
    void TearDown() override {
        contract_disk::finish();
    }
    std::string outside;
};

TEST_P(Contract, KeepsTheRulesTheCoreReliesOn) {
    const contract_case& c = GetParam();
    std::map<std::string, std::string> before;
    for (const laid& item : c.before) {
        ASSERT_TRUE(lay(item)) << item.name;
        before[item.name] = entry_of(item);
    }
    EXPECT_EQ(perform(c), c.succeeds);
    EXPECT_EQ(contract_disk::entries(), as_shown(c.unchanged ? before : c.after));
    EXPECT_EQ(contract_disk::outside_bytes(), outside);
}

std::string case_name(const testing::TestParamInfo<contract_case>& info) {
    std::string name;
    for (char c : info.param.title)
        name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Disk, Contract, testing::ValuesIn(all_cases()), case_name);

class ContractRun : public testing::Test {
  protected:
    void SetUp() override {
        contract_disk::start();
    }
    void TearDown() override {
        contract_disk::finish();
    }
};

// The rename after the delete gives the file back the spelling the old one
// had, where the disk keeps case.
TEST_F(ContractRun, KeepsTheSpellingAcrossDeleteAndRename) {
    contract_disk::lay_file("Config.Sys", old_text);
    contract_disk::lay_file("CONFIG.TMP", new_text);
    plat_file old_file = plat_open_read("D:\\config.sys");
    ASSERT_GE(old_file, 0);
    EXPECT_EQ(plat_close(old_file), 0);
    EXPECT_EQ(plat_delete("D:\\config.sys"), 0);
    EXPECT_EQ(plat_rename("D:\\config.tmp", "D:\\config.sys"), 0);
    EXPECT_EQ(contract_disk::entries(),
              as_shown({{"Config.Sys", std::string("file ") + new_text}}));
}

// From its first operation on the drive, even one that finds nothing, a
// run keeps every other run out until it ends.
TEST_F(ContractRun, HoldsTheDriveFromItsFirstOperationToItsEnd) {
    if (!contract_disk::is_shared())
        GTEST_SKIP() << "this disk is seen by one process only";
    EXPECT_TRUE(contract_disk::lock_free_for_others());
    EXPECT_LT(plat_open_read("D:\\config.sys"), 0);
    EXPECT_FALSE(contract_disk::lock_free_for_others());
    plat_file made = plat_create_new("D:\\config.sys");
    EXPECT_GE(made, 0);
    EXPECT_EQ(plat_close(made), 0);
    EXPECT_FALSE(contract_disk::lock_free_for_others());
    contract_disk::end_run();
    EXPECT_TRUE(contract_disk::lock_free_for_others());
}

} // namespace
