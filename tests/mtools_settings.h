// mtools as every test runs it, whatever the caller's own settings are:
// the tests' settings file (tests/mtools.conf, named by MTOOLSRC) and the C
// locale in place of the caller's MTOOLS_* variables and locale, which
// would change what mdir and mattrib print.  Call it once, before the first
// tool is started; it changes this process's environment, which every
// child inherits.
#ifndef BOOTMEND_TESTS_MTOOLS_SETTINGS_H
#define BOOTMEND_TESTS_MTOOLS_SETTINGS_H

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#ifndef BOOTMEND_MTOOLS_CONF
#error "BOOTMEND_MTOOLS_CONF names tests/mtools.conf (tests/CMakeLists.txt)"
#endif

inline bool use_test_mtools_settings() {
    std::vector<std::string> names;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string name(*entry, std::string(*entry).find('='));
        if (name.rfind("MTOOLS", 0) == 0 || name.rfind("LC_", 0) == 0 || name == "LANG" ||
            name == "LANGUAGE")
            names.push_back(name);
    }
    for (const std::string& name : names) {
        if (unsetenv(name.c_str()) != 0)
            return false;
    }
    return setenv("MTOOLSRC", BOOTMEND_MTOOLS_CONF, 1) == 0 && setenv("LC_ALL", "C", 1) == 0;
}

#endif
