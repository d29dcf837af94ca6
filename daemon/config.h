// Key/value configuration of cadenced.
//
// File format: one assignment per line, "key = value". Everything from the
// first "#" on is a comment; a line is split at its first "=" (later ones
// belong to the value); key and value are trimmed of spaces, tabs and
// newlines (carriage returns, vertical tabs and form feeds stay). Lines
// without "=" or with an empty key are ignored, and the last assignment to a
// key wins. Lines are read in chunks of at most 1023 bytes; the parts of a
// longer line are handled as lines of their own.
//
// A ConfigStore owns every string in it. New keys go to the head of the list;
// a repeated key has its value replaced in place. All memory comes from
// cfg_malloc, which ends the process with status 1 when memory runs out.
//
// One store is current at a time (set by config_load); config_get_string and
// config_get_int read the current store.
#ifndef CADENCED_CONFIG_H_
#define CADENCED_CONFIG_H_

#include <stddef.h>
#include <stdio.h>

namespace voxlet {
namespace cadenced {

struct ConfigEntry {
  char* key;    // trimmed, never empty, unique within the store
  char* value;  // trimmed, may be empty
  ConfigEntry* next;
};

struct ConfigStore {
  ConfigEntry* head;
};

// malloc that never returns null: on failure it prints
// "CFG_PARSE ERROR: MALLOC(%u) returned NULL (errno=%d)" and exits with 1.
void* cfg_malloc(size_t size);

ConfigStore* config_store_new();
void config_store_destroy(ConfigStore* store);

// Parses every line of `file` into `store`.
void config_parse(FILE* file, ConfigStore* store);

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
int config_load(const char* path);

// Destroys the current store, if there is one.
void config_destroy_current();

const char* config_get_string(const char* key, const char* default_value);
int config_get_int(const char* key, int default_value);

// atoi semantics without its undefined behaviour on overflow (clamps).
int config_parse_int(const char* text);

}  // namespace cadenced
}  // namespace voxlet

#endif  // CADENCED_CONFIG_H_
