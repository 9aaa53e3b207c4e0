// What a contract disk that holds DOS names only lacks: links, FIFOs, and
// names that differ in case alone.  The in-memory disk and the floppy image
// share it.
#include "tests/contract/contract_disk.h"

namespace contract_disk {

bool lay_link(const std::string& /*name*/) {
    return false;
}

bool lay_fifo(const std::string& /*name*/) {
    return false;
}

bool holds_links_and_fifos() {
    return false;
}

bool keeps_case() {
    return false;
}

} // namespace contract_disk
