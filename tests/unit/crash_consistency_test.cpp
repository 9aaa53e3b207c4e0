// Hostile disks: for each starting disk below, the run is repeated with
// every one of its operations failing in turn, and in each of those runs,
// and in the run without a fault, the power is lost after every operation.
// Whatever survives is the old config.sys, the complete new one, or, between
// the delete and the rename only, the complete new content in config.tmp;
// and a later run on what survived finishes the job.
#include "config_update/config_update.h"
#include "test_disk.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

const char* const config = config_sys_name;
const char* const temp = config_tmp_name;

const std::string old_content = "device=c:\\dos\\himem.sys\r\nfiles=10\r\nbuffers=20\r\n";
const std::string new_content = "DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=15\r\nBUFFERS=20\r\n";
const std::string created_content = "FILES=15\r\n";

const std::set<std::string> messages = {
    "",
    "Unable to create config.sys\n",
    "Unable ot open Temp file\n",
    "Error in reading old file. \n",
    "Error in writing temp file. \n",
    "Error in renaming temp file. \n",
    "Error in removing old file. \nError in renaming temp file. \n",
};

// A config.sys of more than one 64 KiB block, with lines longer than a
// piece, lines ended by LF alone, and the FILES line to replace in the
// second block; and the content the rewrite makes of it.
struct long_file {
    std::string old_bytes;
    std::string new_bytes;
};

const long_file& long_config() {
    static long_file file = [] {
        long_file made;
        for (size_t i = 0; i < 700; ++i) {
            std::string text =
                "rem line " + std::to_string(i) + " " + std::string(i * 7 % 230, 'x');
            std::string upper =
                "REM LINE " + std::to_string(i) + " " + std::string(i * 7 % 230, 'X');
            if (i == 650) {
                text = "files=3";
                upper = "FILES=15";
            }
            made.old_bytes += text + (i % 50 == 0 ? "\n" : "\r\n");
            made.new_bytes += upper + "\r\n";
        }
        return made;
    }();
    return file;
}

struct start_disk {
    const char* name;
    memory_disk::files files;
    int read_chunk;
    // A run without faults takes more operations than this, so that there
    // are as many places to fail.
    int operations_over;
    // What a run without faults ends with: the core's lines, and the
    // drive's line after them that says why.
    int status;
    std::string output;
    std::string reason;
    std::string config_after; // as describe gives it
    std::string temp_after;
    // Where every run that a failing operation ends with status 1 prints
    // this and leaves the disk as it was; nullptr where that depends on the
    // operation.
    const char* failed_output;
};

std::vector<start_disk> start_disks() {
    const std::string stale(2000, 's');
    return {
        {"config.sys alone, small reads",
         {{config, file_entry(old_content)}},
         5,
         15,
         0,
         "",
         "",
         new_content,
         "(none)",
         nullptr},
        {"config.sys, stale config.tmp shorter than the new one, small reads",
         {{config, file_entry(old_content)}, {temp, file_entry("stale\r\n")}},
         5,
         15,
         0,
         "",
         "",
         new_content,
         "(none)",
         nullptr},
        {"config.tmp is a folder",
         {{config, file_entry(old_content)}, {temp, folder_entry()}},
         5,
         1,
         1,
         "Unable ot open Temp file\n",
         memory_disk::reason_line(memory_disk::config_tmp_folder),
         old_content,
         "(folder)",
         nullptr},
        {"config.sys is a folder",
         {{config, folder_entry()}},
         5,
         1,
         1,
         "Unable to create config.sys\n",
         memory_disk::reason_line(memory_disk::config_sys_folder),
         "(folder)",
         "(none)",
         nullptr},
        {"read-only config.sys, stale config.tmp",
         {{config, file_entry(old_content, true)}, {temp, file_entry(stale)}},
         5,
         1,
         1,
         "Error in removing old file. \nError in renaming temp file. \n",
         memory_disk::reason_line(memory_disk::config_sys_read_only),
         "(read-only) " + old_content,
         new_content,
         nullptr},
        {"no config.sys",
         {},
         5,
         1,
         0,
         "",
         "",
         created_content,
         "(none)",
         "Unable to create config.sys\n"},
        {"long config.sys, small reads, stale config.tmp longer than the new one",
         {{config, file_entry(long_config().old_bytes)},
          {temp, file_entry(long_config().new_bytes + long_config().new_bytes)}},
         4000,
         1,
         0,
         "",
         "",
         long_config().new_bytes,
         "(none)",
         nullptr},
    };
}

void lay(const start_disk& disk) {
    memory_disk::reset();
    for (const auto& file : disk.files) {
        if (file.second.folder)
            memory_disk::put_folder(file.first);
        else
            memory_disk::put_file(file.first, file.second.bytes, file.second.read_only);
    }
    memory_disk::set_read_chunk(disk.read_chunk);
}

// The content a complete rewrite or create makes.
std::string new_of(const start_disk& disk) {
    return disk.status == 0 ? disk.config_after : disk.temp_after;
}

bool survived(const start_disk& start, const memory_disk::files& disk, bool lost_power) {
    return configuration_survived(start.files, disk, new_of(start), lost_power);
}

TEST(CrashConsistency, WithoutFaultsEachDiskEndsAsItShould) {
    ASSERT_GT(long_config().old_bytes.size(), 65536u) << "the long file fits one block";
    for (const start_disk& start : start_disks()) {
        SCOPED_TRACE(start.name);
        lay(start);
        EXPECT_EQ(update_config('d'), start.status);
        EXPECT_EQ(memory_disk::console_output(), start.output + start.reason);
        EXPECT_EQ(describe(memory_disk::current(), config), start.config_after);
        EXPECT_EQ(describe(memory_disk::current(), temp), start.temp_after);
        EXPECT_EQ(memory_disk::open_files(), 0);
    }
}

TEST(CrashConsistency, NoFaultAndNoPowerLossLosesTheConfiguration) {
    for (const start_disk& start : start_disks()) {
        SCOPED_TRACE(start.name);
        lay(start);
        update_config('d');
        int total = memory_disk::operations();
        ASSERT_GT(total, start.operations_over);
        // 0: no operation fails, only the power.
        for (int failing = 0; failing <= total; ++failing) {
            SCOPED_TRACE("operation " + std::to_string(failing) + " fails");
            lay(start);
            memory_disk::fail_operation(failing);
            int status = update_config('d');
            memory_disk::files after = memory_disk::current();
            EXPECT_TRUE(survived(start, after, false))
                << describe(after, config) << " / " << describe(after, temp);
            // A failed operation the drive did not see has no reason of the
            // drive's; one that follows the drive's own failure has its.
            std::string output = memory_disk::console_output();
            bool with_reason = !start.reason.empty() && output.size() > start.reason.size() &&
                               output.compare(output.size() - start.reason.size(),
                                              std::string::npos, start.reason) == 0;
            if (with_reason)
                output.resize(output.size() - start.reason.size());
            EXPECT_EQ(messages.count(output), 1u) << output;
            if (status == 0) {
                EXPECT_EQ(describe(after, config), new_of(start));
                EXPECT_EQ(describe(after, temp), start.temp_after);
                EXPECT_EQ(output, "");
            } else if (start.failed_output != nullptr) {
                EXPECT_EQ(output, start.failed_output);
                EXPECT_EQ(describe(after, config), describe(start.files, config));
                EXPECT_EQ(describe(after, temp), describe(start.files, temp));
            }
            EXPECT_EQ(memory_disk::open_files(), 0);
            const auto& durable = memory_disk::after_each_operation();
            for (size_t n = 0; n < durable.size(); ++n)
                EXPECT_TRUE(survived(start, durable[n], true))
                    << "power lost after operation " << n;
            if (failing == 0) {
                // One state before the first operation and one after each.
                ASSERT_EQ(static_cast<int>(durable.size()), total + 1);
                EXPECT_EQ(describe(durable.back(), config), start.config_after);
            }
        }
    }
}

// What a power loss or a failed run left, run again: config.sys ends as a
// run without faults leaves it, also where the run was cut off between the
// delete and the rename and config.tmp holds the new content.
TEST(CrashConsistency, ARunAfterAPowerLossOrAFaultFinishesTheJob) {
    for (const start_disk& start : start_disks()) {
        SCOPED_TRACE(start.name);
        lay(start);
        update_config('d');
        int total = memory_disk::operations();
        std::vector<memory_disk::files> left = memory_disk::after_each_operation();
        for (int failing = 1; failing <= total; ++failing) {
            lay(start);
            memory_disk::fail_operation(failing);
            update_config('d');
            left.push_back(memory_disk::current());
        }
        for (size_t i = 0; i < left.size(); ++i) {
            std::string sys = describe(left[i], config);
            SCOPED_TRACE("disk " + std::to_string(i) + ": " + sys.substr(0, 40));
            start_disk again = start;
            again.files = left[i];
            lay(again);
            EXPECT_EQ(update_config('d'), start.status);
            EXPECT_EQ(describe(memory_disk::current(), config), start.config_after);
            if (start.status == 0) {
                EXPECT_EQ(describe(memory_disk::current(), temp), "(none)");
            }
        }
    }
}

} // namespace
