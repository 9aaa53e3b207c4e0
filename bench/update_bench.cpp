// Bytes per second of the text reader, the FILES line scan and the whole
// update, on the in-memory disk so that no real file system takes part.
#include "config_like_text.h"
#include "config_update/config_update.h"
#include "config_update/dos_text.h"
#include "config_update/files_line_scan.h"
#include "platform/memory/memory_disk.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The in-memory disk keeps a copy of itself after every operation, which
// would swamp a large file's figures: one block of the host's reader, read
// in one operation, keeps that copy small beside the work measured.
const std::size_t file_size = text_block_size;

const std::string& config_text() {
    static const std::string text = config_like_text(file_size);
    return text;
}

text_reader reader;
char line[text_line_size];

void read_text(benchmark::State& state) {
    for ([[maybe_unused]] auto _ : state) {
        state.PauseTiming();
        memory_disk::reset();
        memory_disk::put_file("D:\\CONFIG.SYS", config_text());
        plat_file file = plat_open_read("D:\\CONFIG.SYS");
        state.ResumeTiming();
        start_text_reader(&reader, file);
        long count = 0;
        while (read_text_piece(&reader, line) > 0)
            ++count;
        benchmark::DoNotOptimize(count);
        plat_close(file);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file_size));
}
BENCHMARK(read_text)->Unit(benchmark::kMillisecond);

// The pieces of the text as the reader makes them.
std::vector<std::string> pieces() {
    memory_disk::reset();
    memory_disk::put_file("D:\\CONFIG.SYS", config_like_text(4 << 20));
    plat_file file = plat_open_read("D:\\CONFIG.SYS");
    start_text_reader(&reader, file);
    std::vector<std::string> all;
    int length;
    while ((length = read_text_piece(&reader, line)) > 0)
        all.emplace_back(line, static_cast<std::size_t>(length));
    plat_close(file);
    return all;
}

// Each piece is copied into the line buffer first, as the reader would;
// the copy is timed too.
void scan_lines(benchmark::State& state) {
    std::vector<std::string> all = pieces();
    std::size_t bytes = 0;
    for (const std::string& piece : all)
        bytes += piece.size();
    for ([[maybe_unused]] auto _ : state) {
        int kinds = 0;
        for (const std::string& piece : all) {
            std::memcpy(line, piece.data(), piece.size() + 1);
            kinds += scan_files_line(line);
        }
        benchmark::DoNotOptimize(kinds);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(scan_lines)->Unit(benchmark::kMillisecond);

void whole_update(benchmark::State& state) {
    for ([[maybe_unused]] auto _ : state) {
        state.PauseTiming();
        memory_disk::reset();
        memory_disk::put_file("D:\\CONFIG.SYS", config_text());
        state.ResumeTiming();
        if (update_config('d') != 0)
            state.SkipWithError("the update failed");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file_size));
}
BENCHMARK(whole_update)->Unit(benchmark::kMillisecond);

} // namespace
