// The C++ entry of BOOTMEND.COM: the command tail as argc and argv for main.
// COMMAND.COM hands the program everything after its name, redirections
// taken out; the first argument is the first run of characters that are not
// blanks or tabs, and main looks at nothing after it.
int main(int argc, char** argv);

// At 80h, placed there by com.ld: the tail's length, its text, a CR.
extern "C" unsigned char dos_command_tail[128];

namespace {

const int tail_max = 126; // so that the text and its CR end before 100h

char program_name[] = "BOOTMEND";

bool is_blank(unsigned char c) {
    return c == ' ' || c == '\t';
}

} // namespace

extern "C" int dos_main() {
    int length = dos_command_tail[0] < tail_max ? dos_command_tail[0] : tail_max;
    unsigned char* p = dos_command_tail + 1;
    unsigned char* end = p + length;
    while (p < end && is_blank(*p))
        ++p;
    char* argv[] = {program_name, reinterpret_cast<char*>(p), nullptr};
    if (p == end) {
        argv[1] = nullptr;
        return main(1, argv);
    }
    while (p < end && !is_blank(*p))
        ++p;
    *p = '\0'; // at most over the CR that ends the tail
    return main(2, argv);
}
