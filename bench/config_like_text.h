// A config.sys as large as asked for: lines of 10 to 80 bytes ended by
// CR LF, in mixed case, some of them FILES lines.  The same bytes every time.
#ifndef BOOTMEND_BENCH_CONFIG_LIKE_TEXT_H
#define BOOTMEND_BENCH_CONFIG_LIKE_TEXT_H

#include <cstddef>
#include <string>

std::string config_like_text(std::size_t size);

#endif
