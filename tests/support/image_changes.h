// What a run on a FAT image may change, judged on the image before it, for
// the fuzz target and the FAT tests alike: the root folder's entries of
// CONFIG.SYS and CONFIG.TMP and its free ones, long-name parts (only by
// being marked deleted), the FAT copies in use, FSInfo's free count and
// next-free hint, and the clusters no other chain holds; but never the FAT
// entry of a cluster that another root entry's chain, or the root
// folder's, holds (a second FAT copy may take the first one's).  An image
// that opens no drive may not change at all.
#ifndef BOOTMEND_TESTS_SUPPORT_IMAGE_CHANGES_H
#define BOOTMEND_TESTS_SUPPORT_IMAGE_CHANGES_H

#include "platform/fat/fat_volume.h"

#include <string>

namespace image_changes {

// A host file over an image held apart from the run's, which it reads and
// never writes.
image_io reading(const std::string* image);

// How many reads through such a host file asked for bytes outside its
// image; the drive must ask for none.
int outside_reads();

// What the run that made after from before changed that it may not, as a
// line that says where; "" when nothing.
std::string forbidden(const std::string& before, const std::string& after);

} // namespace image_changes

#endif
