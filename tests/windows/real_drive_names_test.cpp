// How the Windows program's real drive tells whether an open handle is the
// entry of the root it looked up (names_entry): by the path Windows gives
// the handle, to the letter.  Under Wine a link of the host opens as its
// target, under the target's path, and the link and its target are both in
// the root's listing, so the program refuses them as twins before this
// check is reached; it is what holds where an entry is swapped between the
// listing and the open, which no test can time.
#include "platform/windows/windows_real_drive.h"

#include <gtest/gtest.h>

namespace {

struct entry_case {
    const wchar_t* path;
    const wchar_t* spelling;
    bool made;
    bool names;
};

TEST(RealDriveNames, AHandleNamesTheEntryOfItsRootToTheLetter) {
    const wchar_t* const root = L"\\\\?\\D:\\";
    const entry_case cases[] = {
        {L"\\\\?\\D:\\CONFIG.SYS", L"CONFIG.SYS", false, true},
        {L"\\\\?\\D:\\Config.Sys", L"Config.Sys", false, true},
        // config.sys as listed, opened through a link as its target.
        {L"\\\\?\\D:\\CONFIG.SYS", L"config.sys", false, false},
        {L"\\\\?\\D:\\config.sys", L"Config.Sys", false, false},
        // Elsewhere: another root, a folder below it, the root in another case.
        {L"\\\\?\\Z:\\CONFIG.SYS", L"CONFIG.SYS", false, false},
        {L"\\\\?\\D:\\DOS\\CONFIG.SYS", L"CONFIG.SYS", false, false},
        {L"\\\\?\\d:\\CONFIG.SYS", L"CONFIG.SYS", false, false},
        // Another name that begins alike.
        {L"\\\\?\\D:\\CONFIG.SYSX", L"CONFIG.SYS", false, false},
        {L"\\\\?\\D:\\CONFIG.SY", L"CONFIG.SYS", false, false},
        // A file just made, which the folder may keep in its own case.
        {L"\\\\?\\D:\\CONFIG.TMP", L"config.tmp", true, true},
        {L"\\\\?\\D:\\config.tmp", L"config.tmp", true, true},
        {L"\\\\?\\D:\\CONFIG.TMX", L"config.tmp", true, false},
        {L"\\\\?\\Z:\\config.tmp", L"config.tmp", true, false},
    };
    for (const entry_case& c : cases) {
        EXPECT_EQ(names_entry(c.path, root, c.spelling, c.made), c.names)
            << c.path << " as the entry " << c.spelling << (c.made ? ", just made" : "");
    }
}

} // namespace
