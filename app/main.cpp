#include "app/drive_select.h"

int main(int argc, char** argv) {
    return bootmend_main(argc, argv);
}
