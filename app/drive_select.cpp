/*
 * Judges an upper-cased copy of the drive character, so 'a' prompts like 'A'; nothing is returned,
 * so the caller goes on in every case.
 */
#include "app/drive_select.h"

#include "config_update/upcase_char.h"
#include "platform/platform.h"

void wait_for_enter() {
    for (;;) {
        int c = plat_read_console_byte();
        // Input that ends without a line feed gives a negative value, which must also stop the
        // loop.
        if (c < 0 || c == '\n')
            return;
    }
}

void prompt_for_disk(char drive) {
    char letter = upcase_char(drive);
    // Reported, not refused: the drive character goes to the update as it is.
    if (letter < 'A' || letter > 'Z')
        plat_print("Invalid device descriptor: use A,B,C etc.\n");
    if (letter == 'A') {
        plat_print(" Insert boot disk in drive A\n");
        plat_print("  press ENTER when ready.\n");
        wait_for_enter();
    } else if (letter == 'B') {
        plat_print(" Insert boot disk in drive B\n");
        plat_print("  press ENTER when ready \n");
        wait_for_enter();
    }
}
