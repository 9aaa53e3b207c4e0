#include "config_update/config_update.h"

#include "config_update/dos_text.h"
#include "config_update/files_line_scan.h"
#include "config_update/upcase_char.h"
#include "config_update/wide_text.h"
#include "platform/platform.h"

namespace {

const int files_line_length = sizeof files_line - 1;
const int name_size = 16;

// Static, not on the stack: the DOS stack is small and the blocks are not.
text_reader old_text;
text_writer new_text;
char line[text_line_size];

enum rewrite_result { rewrite_done, read_failed, write_failed };

// "d:\name", or ":\name" when no drive was given.
void build_name(char* name, char drive, const char* file_name) {
    int n = 0;
    if (drive != '\0')
        name[n++] = drive;
    name[n++] = ':';
    name[n++] = '\\';
    while (*file_name != '\0' && n < name_size - 1)
        name[n++] = *file_name++;
    name[n] = '\0';
}

// Writes the new content to a file that was created for it, and puts it on
// the disk.  The file is closed either way.
bool finish_new_file(plat_file file) {
    bool written = finish_text(&new_text) == 0 && plat_flush(file) == 0;
    bool closed = plat_close(file) == 0;
    return written && closed;
}

// Prints the core's line of a refusal, and then the platform's, which says
// why where it knows; returns the exit status, 1.
int refuse(const char* message, const char* name) {
    plat_print(message);
    plat_explain(name);
    return 1;
}

int create_config(const char* config_name) {
    // Only a file that is not there may be created: a config.sys that exists
    // but could not be opened must not be emptied.
    plat_file file = plat_create_new(config_name);
    if (file >= 0) {
        start_text_writer(&new_text, file);
        write_text(&new_text, files_line, files_line_length);
        if (finish_new_file(file))
            return 0;
        // A half-written FILES line is worse than none.
        plat_delete(config_name);
    }
    return refuse("Unable to create config.sys\n", config_name);
}

rewrite_result copy_lines() {
    bool files_seen = false;
    bool ends_in_line_feed = true;
    for (;;) {
#if BOOTMEND_WIDE_TEXT
        // The host's programs take most lines as wide text; every line it
        // leaves is read, scanned and written as below.
        if (take_common_lines(&old_text, &new_text, &files_seen))
            ends_in_line_feed = true;
#endif
        int length = read_text_piece(&old_text, line);
        if (length < 0)
            return read_failed;
        if (length == 0)
            break;
        bool line_ends = line[length - 1] == '\n';
        line_kind kind = scan_files_line(line);
        // By its length: a zero byte ends the scan, not the line.
        if (kind == files_replace)
            write_text_piece(&new_text, files_line, files_line_length);
        else
            write_text_piece(&new_text, line, length);
        ends_in_line_feed = line_ends || kind == files_replace;
        if (kind != other_line)
            files_seen = true;
    }
    if (!files_seen) {
        // An old last line without a line feed would run into the new one.
        if (!ends_in_line_feed)
            write_text(&new_text, "\n", 1);
        write_text(&new_text, files_line, files_line_length);
    }
    return rewrite_done;
}

// Returns the exit status.
int rename_temp(const char* temp_name, const char* config_name) {
    if (plat_rename(temp_name, config_name) != 0)
        return refuse("Error in renaming temp file. \n", config_name);
    return 0;
}

int rewrite_config(plat_file old_file, const char* config_name, const char* temp_name) {
    plat_file temp_file = plat_create(temp_name);
    if (temp_file < 0) {
        plat_close(old_file);
        return refuse("Unable ot open Temp file\n", temp_name);
    }
    rewrite_result result = write_failed;
    // Copied first, so the new content is never open to more users than the
    // old one was.
    if (plat_keep_settings(old_file, temp_file) == 0) {
        start_text_reader(&old_text, old_file);
        start_text_writer(&new_text, temp_file);
        result = copy_lines();
    }
    // Everything needed from the old file has been read; a failure to close
    // it costs nothing.
    plat_close(old_file);
    if (result == rewrite_done && !finish_new_file(temp_file))
        result = write_failed;
    else if (result != rewrite_done)
        plat_close(temp_file);
    if (result != rewrite_done) {
        // config.sys is untouched; only the incomplete copy goes.
        plat_delete(temp_name);
        return refuse(result == read_failed ? "Error in reading old file. \n"
                                            : "Error in writing temp file. \n",
                      temp_name);
    }
    // The rename that follows a failed delete fails too, and its line
    // ends the refusal.
    if (plat_delete(config_name) != 0)
        plat_print("Error in removing old file. \n");
    return rename_temp(temp_name, config_name);
}

// Who left a config.tmp beside no config.sys: a run, when one more rewrite
// would give the file's own bytes back, as it does for everything a run
// writes (no Ctrl-Z, every LF after a CR, nothing to upper-case, no FILES
// line too low, and one FILES line at least); else something else.
enum left_file { left_by_another = 0, left_by_a_run = 1, left_unreadable = -1 };

left_file judge_left_file(plat_file file) {
    start_text_reader(&old_text, file);
    bool files_seen = false;
    int length;
    while ((length = read_text_piece(&old_text, line)) > 0) {
        // As the scan upper-cases: up to the first zero byte, at the latest
        // the one after the piece.
        for (const char* c = line; *c != '\0'; ++c) {
            if (upcase_char(*c) != *c)
                return left_by_another;
        }
        line_kind kind = scan_files_line(line);
        if (kind == files_replace)
            return left_by_another;
        files_seen = files_seen || kind == files_keep;
    }
    if (length < 0)
        return left_unreadable;
    return files_seen && !old_text.not_as_written ? left_by_a_run : left_by_another;
}

} // namespace

int update_config(char drive) {
    char config_name[name_size];
    char temp_name[name_size];
    build_name(config_name, drive, "config.sys");
    build_name(temp_name, drive, "config.tmp");
    plat_file old_file = plat_open_read(config_name);
    if (old_file >= 0)
        return rewrite_config(old_file, config_name, temp_name);
    // config.tmp beside no config.sys may be what a run cut off between its
    // delete and its rename left: the complete new content, since it
    // reached the disk before the old file was deleted.  Then the rename
    // finishes that run.  A config.tmp that no run wrote (one more rewrite
    // would change it) came from elsewhere and stays as it is.
    plat_file left = plat_open_read(temp_name);
    if (left >= 0) {
        left_file found = judge_left_file(left);
        plat_close(left);
        if (found == left_unreadable)
            return refuse("Error in reading old file. \n", temp_name);
        if (found == left_by_a_run)
            return rename_temp(temp_name, config_name);
    }
    return create_config(config_name);
}
