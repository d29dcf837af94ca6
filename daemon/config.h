// Key/value configuration of cadenced.
//
// File format: one assignment per line, "key = value". Everything from the
// first "#" on is a comment; a line is split at its first "=" (later ones
// belong to the value); key and value are trimmed of spaces, tabs and
// newlines (carriage returns, vertical tabs and form feeds stay). Lines
// without "=" or with an empty key are ignored, and the last assignment to a
// key wins. Lines are read in chunks of at most 1023 bytes; the parts of a
// longer line are handled as lines of their own. At most kConfigMaxBytes of
// a file are read (a real configuration is a few hundred bytes; /dev/zero or
// a runaway file must not keep the daemon parsing for ever); the chunk that
// crosses the limit and everything after it are ignored.
//
// A ConfigStore owns every string in it. New keys go to the head of the list;
// a repeated key has its value replaced in place. A hash index beside the
// list finds a key in constant time, so a file of many thousands of keys
// loads in time proportional to its length. All memory comes from
// cfg_malloc, which ends the process with status 1 when memory runs out.
//
// One store is current at a time (set by config_load); config_get_string and
// config_get_int read the current store.
#ifndef CADENCED_CONFIG_H_
#define CADENCED_CONFIG_H_

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

namespace voxlet {
namespace cadenced {

// Bytes of a configuration file that are read at most.
constexpr long kConfigMaxBytes = 1L << 20;

struct ConfigEntry {
  char* key;    // trimmed, never empty, unique within the store
  char* value;  // trimmed, may be empty
  ConfigEntry* next;
  size_t key_length;
  ConfigEntry* bucket_next;  // the next entry in the same hash bucket
};

struct ConfigStore {
  ConfigEntry* head;
  uint32_t count;          // entries in the list
  ConfigEntry** buckets;   // hash index over the list
  uint32_t bucket_count;   // a power of two, at least `count`
};

// How reading a configuration file ended.
enum class ConfigRead {
  kComplete,   // read to its end
  kTooLong,    // stopped after kConfigMaxBytes; the rest is ignored
  kReadError,  // a read failed (errno says why); the rest is ignored
};

// malloc that never returns null: on failure it prints
// "CFG_PARSE ERROR: MALLOC(%u) returned NULL (errno=%d)" and exits with 1.
void* cfg_malloc(size_t size);

ConfigStore* config_store_new();
void config_store_destroy(ConfigStore* store);

// Parses the lines of `file` into `store`, up to kConfigMaxBytes.
ConfigRead config_parse(FILE* file, ConfigStore* store);

// Looks `key` up after trimming it like a value; the stored value (owned by
// the store) or `default_value` when absent.
const char* config_store_get_string(const ConfigStore* store, const char* key,
                                    const char* default_value);

// As config_store_get_string, converted like atoi (leading white space, an
// optional sign, decimal digits; no digits give 0). Out-of-range numbers are
// clamped to the int range.
int config_store_get_int(const ConfigStore* store, const char* key, int default_value);

// Logs "loading config file", makes a new empty store current (destroying the
// previous current one) and parses `path` into it. 0 on success; -1 with
// "failed to load config file '%s'" on standard error if it cannot be opened.
// A file that opens but cannot be read through (a directory, a read error)
// or is longer than kConfigMaxBytes still counts as loaded, with what could
// be read; that is logged at level 1.
int config_load(const char* path);

// Destroys the current store, if there is one.
void config_destroy_current();

// The current store, or null.
const ConfigStore* config_current();

const char* config_get_string(const char* key, const char* default_value);
int config_get_int(const char* key, int default_value);

// atoi semantics without its undefined behaviour on overflow (clamps).
int config_parse_int(const char* text);

}  // namespace cadenced
}  // namespace voxlet

#endif  // CADENCED_CONFIG_H_
