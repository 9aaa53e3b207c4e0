// The one rule of case the program knows, for the drive letter and for
// every byte of config.sys alike.
#ifndef BOOTMEND_CONFIG_UPDATE_UPCASE_CHAR_H
#define BOOTMEND_CONFIG_UPDATE_UPCASE_CHAR_H

// ASCII letters only: bytes 128 to 255 belong to code pages and stay as they are.
inline char upcase_char(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

#endif
