// Host layer disk information: the drive type, volume name and serial number
// of the filesystem that holds a path.
#include <sys/vfs.h>

#include <cerrno>
#include <cstdint>

#include "general/lib/hal/hal.h"

namespace {

struct FsKind {
  uint32_t magic;  // statfs f_type
  int drive_type;
};

// Filesystems that are not plain local disks. Every other filesystem counts
// as a fixed disk.
constexpr FsKind kKinds[] = {
    {0x6969, HAL_DRIVE_REMOTE},       // NFS
    {0x517B, HAL_DRIVE_REMOTE},       // SMB
    {0xFF534D42, HAL_DRIVE_REMOTE},   // CIFS
    {0xFE534D42, HAL_DRIVE_REMOTE},   // SMB2
    {0x73757245, HAL_DRIVE_REMOTE},   // Coda
    {0x5346414F, HAL_DRIVE_REMOTE},   // AFS
    {0x6B414653, HAL_DRIVE_REMOTE},   // kAFS
    {0x01021997, HAL_DRIVE_REMOTE},   // 9P
    {0x00C36400, HAL_DRIVE_REMOTE},   // Ceph
    {0x564C, HAL_DRIVE_REMOTE},       // NCP
    {0x0BD00BD0, HAL_DRIVE_REMOTE},   // Lustre
    {0x9660, HAL_DRIVE_CDROM},        // ISO 9660
    {0x15013346, HAL_DRIVE_CDROM},    // UDF
    {0x01021994, HAL_DRIVE_RAMDISK},  // tmpfs
    {0x858458F6, HAL_DRIVE_RAMDISK},  // ramfs
};

}  // namespace

int HAL_diskinfo(const char* path, int* drive_type, char* volume_name, size_t volume_size, uint32_t* serial) {
  struct statfs fs;
  if (path == nullptr || statfs(path, &fs) != 0) {
    int type = path != nullptr && (errno == ENOENT || errno == ENOTDIR) ? HAL_DRIVE_NO_ROOT : HAL_DRIVE_UNKNOWN;
    if (drive_type != nullptr) *drive_type = type;
    errno = ENOENT;
    return -1;
  }
  int type = HAL_DRIVE_FIXED;
  auto magic = static_cast<uint32_t>(fs.f_type);
  for (const FsKind& kind : kKinds)
    if (kind.magic == magic) type = kind.drive_type;
  if (drive_type != nullptr) *drive_type = type;
  // Linux filesystems carry no volume label at this level.
  if (volume_name != nullptr && volume_size > 0) volume_name[0] = '\0';
  if (serial != nullptr)
    *serial = static_cast<uint32_t>(fs.f_fsid.__val[0]) ^ static_cast<uint32_t>(fs.f_fsid.__val[1]);
  errno = 0;
  return 0;
}
