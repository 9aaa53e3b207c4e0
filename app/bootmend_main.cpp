/*
 * Passes the first argument's first character on as the drive; an empty argument gives 0, no
 * drive.
 */
#include "app/bootmend_main.h"

#include "app/drive_select.h"
#include "config_update/config_update.h"
#include "platform/platform.h"

int bootmend_main(int argc, char** argv) {
    if (argc < 2) {
        plat_print("Usage BOOTMEND A\n");
        return 1;
    }
    char drive = argv[1][0];
    prompt_for_disk(drive);
    return update_config(drive);
}
