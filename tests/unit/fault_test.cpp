// Whatever operation fails and wherever the power goes, the disk holds the
// old config.sys, the complete new one, or, between the delete and the
// rename only, the complete new content in config.tmp.
#include "config_update/config_update.h"
#include "test_disk.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char* const config = config_sys_name;
const char* const temp = config_tmp_name;

const std::string old_content = "device=himem.sys\r\nfiles=10\r\nbuffers=20\r\nrem end\r\n";
// Every line differs from old_content while the total length stays the same, so a mixed or cut-off
// file equals neither string and comparing sizes would not tell the two apart.
const std::string new_content = "DEVICE=HIMEM.SYS\r\nFILES=15\r\nBUFFERS=20\r\nREM END\r\n";

// The disk a run starts from.
memory_disk::files start_disk(const std::string& stale_temp) {
    memory_disk::files start = {{config, file_entry(old_content)}};
    // An empty string stands for no config.tmp, not for an empty one.
    if (!stale_temp.empty())
        start[temp] = file_entry(stale_temp);
    return start;
}

// Beside an intact config.sys, whatever config.tmp holds does no harm.
bool is_safe(const std::string& stale_temp, const memory_disk::files& disk) {
    // The start disk has a config.sys in every case, so the allowance that lost_power makes for an
    // empty one does not apply here.
    return configuration_survived(start_disk(stale_temp), disk, new_content, true);
}

void prepare(const std::string& stale_temp) {
    memory_disk::reset();
    for (const auto& file : start_disk(stale_temp))
        memory_disk::put_file(file.first, file.second.bytes);
    memory_disk::set_read_chunk(5); // many reads, so many places to fail
}

TEST(Faults, NoFailedOperationLosesTheConfiguration) {
    for (const std::string& stale : {std::string(), std::string("stale\r\n")}) {
        prepare(stale);
        // The undisturbed run counts the operations. The loop must prepare the same disk again, or
        // operation n would be another step.
        ASSERT_EQ(update_config('d'), 0);
        int total = memory_disk::operations();
        ASSERT_GT(total, 15);
        for (int n = 1; n <= total; ++n) {
            prepare(stale);
            memory_disk::fail_operation(n);
            int status = update_config('d');
            memory_disk::files after = memory_disk::current();
            EXPECT_TRUE(is_safe(stale, after)) << "operation " << n;
            // A run may get over a failed operation, but may return 0 only with the new content in
            // place and config.tmp gone.
            if (status == 0) {
                EXPECT_EQ(file_or_none(after, config), new_content) << "operation " << n;
                EXPECT_EQ(file_or_none(after, temp), "(none)") << "operation " << n;
            }
            EXPECT_EQ(memory_disk::open_files(), 0) << "operation " << n;
            // The states of a faulty run are checked too, so a power loss during its clean-up is
            // covered.
            for (const memory_disk::files& durable : memory_disk::after_each_operation())
                EXPECT_TRUE(is_safe(stale, durable)) << "power lost, operation " << n;
        }
    }
}

TEST(Faults, APowerLossNeverLeavesAnIncompleteConfig) {
    prepare("");
    ASSERT_EQ(update_config('d'), 0);
    const auto& states = memory_disk::after_each_operation();
    // states[0] is the disk before the first operation and states[n] the one after operation n,
    // hence one state more than operations.
    ASSERT_EQ(static_cast<int>(states.size()), memory_disk::operations() + 1);
    for (size_t n = 0; n < states.size(); ++n)
        EXPECT_TRUE(is_safe("", states[n])) << "power lost after operation " << n;
    // The old config.sys also counts as safe, so without this check a run whose result never
    // became durable would pass.
    EXPECT_EQ(file_or_none(states.back(), config), new_content);
}

TEST(Faults, CreatingLeavesNoPartialFile) {
    memory_disk::reset();
    ASSERT_EQ(update_config('d'), 0);
    int total = memory_disk::operations();
    for (int n = 1; n <= total; ++n) {
        memory_disk::reset();
        memory_disk::fail_operation(n);
        int status = update_config('d');
        std::string sys = file_or_none(memory_disk::current(), config);
        if (status == 0) {
            EXPECT_EQ(sys, "FILES=15\r\n") << "operation " << n;
        } else {
            EXPECT_EQ(memory_disk::console_output(), "Unable to create config.sys\n");
            // A config.sys created but left empty would give an empty string instead of "(none)",
            // and so fail here.
            EXPECT_EQ(sys, "(none)") << "operation " << n;
        }
        EXPECT_EQ(file_or_none(memory_disk::current(), temp), "(none)");
    }
}

} // namespace
