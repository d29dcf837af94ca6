// Reading and writing the driver attribute files (sysfs) that cadenced uses.
// Nothing here depends on the files being in /sys: any regular file works,
// which is how a folder of plain files stands in for sysfs on a PC.
#ifndef CADENCED_SYSFS_H_
#define CADENCED_SYSFS_H_

namespace voxlet {
namespace cadenced {

// Bytes of the joined "<path>/<name>" buffer, terminator included; longer
// paths are cut.
constexpr int kSysfsPathBytes = 200;
// At most this many bytes of an attribute are read.
constexpr int kSysfsMaxAttrBytes = 4095;

// Reads `path`, or "<path>/<name>" when `name` is not null, and returns a
// heap copy of its text (the caller frees it). On failure it logs
// "failed to read sysfs attr from %s" at level 1 and returns null.
char* sysfs_read_attr(const char* path, const char* name);

// sysfs_read_attr converted with strtol in base 0; -1 when unreadable.
long sysfs_read_int(const char* path, const char* name);

// As sysfs_read_int, telling an unreadable attribute (false) from one that
// reads as -1 (true, *value = -1).
bool sysfs_read_long(const char* path, const char* name, long* value);

// Writes `text` (no line end) to the existing file `path`, truncating it.
// 0 on success; on failure logs "failed to write attr [%s] into %s" at
// level 1 and returns -1.
int sysfs_write_attr(const char* path, const char* text);

}  // namespace cadenced
}  // namespace voxlet

#endif  // CADENCED_SYSFS_H_
