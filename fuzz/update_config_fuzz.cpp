// The whole update run on the in-memory disk, from an old config.sys of any
// bytes.  The first input byte caps how many bytes one read of the disk
// delivers (its low bits; 0: no cap); the rest is the old file.
//
// What must hold of the new config.sys, N:
// - it is the reference model's rewrite of the old file, byte for byte;
// - rewriting N again gives N (the rewrite is idempotent);
// - every line of the old file before its first Ctrl-Z that holds no
//   "FILES" comes out whole, upper-cased, in order;
// - read again, no piece of N asks for fewer than 15 files, and some piece
//   holds "FILES";
// - every LF in N is part of a CR LF (a CR alone, inside a line or last,
//   stays as it was) and N holds no Ctrl-Z;
// - the run ends with status 0, nothing printed, no file left open, and
//   config.sys alone on the disk.
#include "config_update/config_update.h"
#include "fuzz/fuzz_check.h"
#include "platform/memory/memory_disk.h"
#include "tests/support/reference_model.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

const char config_name[] = "D:\\CONFIG.SYS";

// Runs the update over a config.sys holding old; returns the new one.
std::string rewrite(const std::string& old, int read_chunk) {
    memory_disk::reset();
    memory_disk::put_file(config_name, old);
    memory_disk::set_read_chunk(read_chunk);
    FUZZ_CHECK(update_config('d') == 0);
    FUZZ_CHECK(memory_disk::console_output().empty());
    FUZZ_CHECK(memory_disk::open_files() == 0);
    memory_disk::files disk = memory_disk::current();
    FUZZ_CHECK(disk.size() == 1 && disk.count(config_name) == 1);
    return disk[config_name].bytes;
}

// The whole lines of a text (LF-ended, and an open last one).
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// Any "FILES" at all, whatever its case, whatever zero bytes hide it.
bool holds_files(const std::string& line) {
    std::string upper;
    for (char c : line)
        upper += reference::upper(c);
    return upper.find("FILES") != std::string::npos;
}

void check_lines_kept_in_order(const std::string& old, const std::string& now) {
    std::vector<std::string> after = lines_of(reference::text_of(now));
    std::size_t next = 0;
    for (const std::string& line : lines_of(reference::text_of(old))) {
        if (holds_files(line))
            continue;
        // Upper-cased piece by piece: a zero byte hides the rest of its
        // piece only.
        std::string expected;
        for (const std::string& piece : reference::pieces_of(line))
            expected += reference::upcased(piece);
        while (next < after.size() && after[next] != expected &&
               after[next] != expected + (expected.back() == '\n' ? "" : "\n"))
            ++next;
        FUZZ_CHECK(next < after.size());
        ++next;
    }
}

void check_files_enough(const std::string& now) {
    bool files_seen = false;
    for (const std::string& piece : reference::pieces_of(reference::text_of(now))) {
        FUZZ_CHECK(reference::judge(piece) != reference::kind::replace);
        files_seen = files_seen || reference::judge(piece) == reference::kind::keep;
    }
    FUZZ_CHECK(files_seen);
}

void check_line_ends(const std::string& old, const std::string& now) {
    FUZZ_CHECK(now.find('\x1a') == std::string::npos);
    std::size_t lone_cr_before = 0;
    std::size_t lone_cr_after = 0;
    for (std::size_t i = 0; i < now.size(); ++i) {
        if (now[i] == '\n')
            FUZZ_CHECK(i > 0 && now[i - 1] == '\r');
        if (now[i] == '\r' && (i + 1 == now.size() || now[i + 1] != '\n'))
            ++lone_cr_after;
    }
    std::string text = old.substr(0, old.find('\x1a'));
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))
            ++lone_cr_before;
    // A replaced piece takes its lone CRs with it, and a CR that ended the
    // old text may stand before the LF added after it; none comes from nowhere.
    FUZZ_CHECK(lone_cr_after <= lone_cr_before);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    int read_chunk = data[0] & 0x1f;
    std::string old(reinterpret_cast<const char*>(data + 1), size - 1);

    std::string now = rewrite(old, read_chunk);
    FUZZ_CHECK(now == reference::rewritten(old));
    FUZZ_CHECK(rewrite(now, read_chunk) == now);
    check_lines_kept_in_order(old, now);
    check_files_enough(now);
    check_line_ends(old, now);
    return 0;
}
