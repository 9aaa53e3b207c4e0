#include "platform/fat/disk_format.h"

#include <cstring>

namespace {

// The first bytes of a file that say what it is.
const std::size_t head_size = 512;
// A VHD's footer: its last 512 bytes, "conectix" first, the disk type
// (big-endian) at offset 60, 2 for a fixed disk, which is raw data; a
// dynamic or differencing disk also keeps a
// copy of it at the start.
const std::size_t vhd_footer_size = 512;
const std::size_t vhd_disk_type = 60;
const std::uint32_t vhd_dynamic = 3;
const std::uint32_t vhd_differencing = 4;
// VirtualBox's signature, little-endian at offset 64, after a line of text.
const std::size_t vdi_signature_at = 64;
const unsigned char vdi_signature[] = {0x7f, 0x10, 0xda, 0xbe};

bool starts_with(const unsigned char* bytes, const char* text) {
    return std::memcmp(bytes, text, std::strlen(text)) == 0;
}

std::uint32_t big_endian_32(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

fat_open_result vhd_kind(const unsigned char* footer) {
    if (!starts_with(footer, "conectix"))
        return fat_no_volume;
    std::uint32_t type = big_endian_32(footer + vhd_disk_type);
    if (type == vhd_dynamic)
        return fat_dynamic_vhd_disk;
    if (type == vhd_differencing)
        return fat_differencing_vhd_disk;
    return fat_no_volume;
}

} // namespace

fat_open_result fat_foreign_disk_format(const image_io* io) {
    unsigned char head[head_size] = {};
    std::int64_t size = io->size(io->context);
    if (size < static_cast<std::int64_t>(head_size) ||
        io->read_at(io->context, 0, head, head_size) != 0)
        return fat_no_volume;
    if (starts_with(head, "QFI\xfb"))
        return fat_qcow2_disk;
    if (std::memcmp(head + vdi_signature_at, vdi_signature, sizeof vdi_signature) == 0)
        return fat_vdi_disk;
    if (starts_with(head, "KDMV") || starts_with(head, "COWD") ||
        starts_with(head, "# Disk DescriptorFile"))
        return fat_vmdk_disk;
    if (starts_with(head, "vhdxfile"))
        return fat_vhdx_disk;
    if (vhd_kind(head) != fat_no_volume)
        return vhd_kind(head);
    unsigned char footer[vhd_footer_size];
    std::uint64_t footer_at = static_cast<std::uint64_t>(size) - vhd_footer_size;
    if (io->read_at(io->context, footer_at, footer, sizeof footer) != 0)
        return fat_no_volume;
    return vhd_kind(footer);
}

bool fat_vhd_footer(const image_io* io, std::uint64_t size, std::uint64_t* footer) {
    *footer = 0;
    if (size < vhd_footer_size)
        return true;
    unsigned char last[vhd_footer_size];
    if (io->read_at(io->context, size - vhd_footer_size, last, sizeof last) != 0)
        return false;
    if (starts_with(last, "conectix"))
        *footer = vhd_footer_size;
    return true;
}
