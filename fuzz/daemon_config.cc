// Any bytes as a cadenced configuration file: parsing never crashes, and the
// store keeps its invariants (keys non-empty, trimmed and unique; the count
// and the hash index agree with the list; lookups find every entry).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "daemon/config.h"

namespace {

using voxlet::cadenced::ConfigEntry;
using voxlet::cadenced::ConfigStore;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

void check_store(const ConfigStore* store) {
  uint32_t listed = 0;
  for (const ConfigEntry* e = store->head; e != nullptr; e = e->next, ++listed) {
    if (e->key_length != strlen(e->key)) abort();
    size_t key_length = strlen(e->key);
    size_t value_length = strlen(e->value);
    if (key_length == 0 || blank(e->key[0]) || blank(e->key[key_length - 1])) abort();
    if (value_length > 0 && (blank(e->value[0]) || blank(e->value[value_length - 1]))) abort();
    if (strchr(e->key, '=') != nullptr || strchr(e->key, '#') != nullptr) abort();
    if (strchr(e->value, '#') != nullptr || value_length > 1022) abort();
    if (voxlet::cadenced::config_store_get_string(store, e->key, nullptr) != e->value) abort();
    (void)voxlet::cadenced::config_parse_int(e->value);
  }
  if (listed != store->count || store->bucket_count < store->count) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // fmemopen needs a buffer of at least one byte.
  char* copy = static_cast<char*>(malloc(size + 1));
  if (copy == nullptr) return 0;
  memcpy(copy, data, size);
  copy[size] = '\0';
  // The stream covers the input without the added NUL. For empty input the one byte offered is
  // that NUL, so parsing is skipped below and the store is checked empty.
  FILE* file = fmemopen(copy, size > 0 ? size : 1, "r");
  if (file != nullptr) {
    ConfigStore* store = voxlet::cadenced::config_store_new();
    if (size > 0) voxlet::cadenced::config_parse(file, store);
    // Closed before the buffer under it is freed, and before the store is read.
    fclose(file);
    check_store(store);
    // Fixed names that the input may or may not define, so both the found and the fallback paths
    // can run.
    const char* keys[] = {"hdmi.dev", "hdmi.state", "video.mode", "switch.delay.on",
                          "switch.delay.off"};
    for (const char* key : keys) {
      (void)voxlet::cadenced::config_store_get_string(store, key, "");
      (void)voxlet::cadenced::config_store_get_int(store, key, 100);
    }
    voxlet::cadenced::config_store_destroy(store);
  }
  free(copy);
  return 0;
}
