/*
 * Hands the arguments over unchanged and returns the run's exit status.
 */
#include "app/bootmend_main.h"

int main(int argc, char** argv) {
    return bootmend_main(argc, argv);
}
