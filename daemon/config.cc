#include "daemon/config.h"

#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "daemon/daemon_log.h"

namespace voxlet {
namespace cadenced {

namespace {

// fgets buffer: a line longer than 1023 bytes arrives in several chunks.
constexpr size_t kLineBufferBytes = 1024;

// Null before the first load and after config_destroy_current; lookups then give their defaults.
ConfigStore* g_current = nullptr;

bool is_trimmed(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Narrows [*begin, *end) to its text without leading and trailing blanks.
void trim(const char** begin, const char** end) {
  while (*begin < *end && is_trimmed(**begin)) ++*begin;
  while (*end > *begin && is_trimmed((*end)[-1])) --*end;
}

// Takes an explicit length because its sources are slices without a terminator; length 0 yields an
// allocated empty string.
char* copy_text(const char* begin, size_t length) {
  char* copy = static_cast<char*>(cfg_malloc(length + 1));
  memcpy(copy, begin, length);
  copy[length] = '\0';
  return copy;
}

// FNV-1a over the key's bytes.
uint32_t key_hash(const char* key, size_t length) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < length; ++i) {
    hash = (hash ^ static_cast<unsigned char>(key[i])) * 16777619u;
  }
  return hash;
}

ConfigEntry** bucket_of(const ConfigStore* store, const char* key, size_t length) {
  return &store->buckets[key_hash(key, length) & (store->bucket_count - 1)];
}

ConfigEntry* find_entry(const ConfigStore* store, const char* key, size_t key_length) {
  for (ConfigEntry* e = *bucket_of(store, key, key_length); e != nullptr; e = e->bucket_next) {
    if (e->key_length == key_length && memcmp(e->key, key, key_length) == 0) return e;
  }
  return nullptr;
}

ConfigEntry** new_buckets(uint32_t count) {
  ConfigEntry** buckets = static_cast<ConfigEntry**>(cfg_malloc(count * sizeof(ConfigEntry*)));
  for (uint32_t i = 0; i < count; ++i) buckets[i] = nullptr;
  return buckets;
}

// Doubles the index once it holds as many entries as buckets. The list is
// bounded by kConfigMaxBytes (each entry takes at least two bytes of file),
// so the count never nears the 32-bit limit.
void grow_index(ConfigStore* store) {
  if (store->count < store->bucket_count) return;
  free(store->buckets);
  store->bucket_count *= 2;
  store->buckets = new_buckets(store->bucket_count);
  for (ConfigEntry* e = store->head; e != nullptr; e = e->next) {
    ConfigEntry** bucket = bucket_of(store, e->key, e->key_length);
    e->bucket_next = *bucket;
    *bucket = e;
  }
}

void parse_line(char* line, ConfigStore* store) {
  char* hash = strchr(line, '#');
  if (hash != nullptr) *hash = '\0';
  char* equals = strchr(line, '=');
  if (equals == nullptr) return;
  const char* key = line;
  const char* key_end = equals;
  const char* value = equals + 1;
  const char* value_end = value + strlen(value);
  trim(&key, &key_end);
  trim(&value, &value_end);
  size_t key_length = static_cast<size_t>(key_end - key);
  if (key_length == 0) return;
  char* new_value = copy_text(value, static_cast<size_t>(value_end - value));
  ConfigEntry* entry = find_entry(store, key, key_length);
  if (entry != nullptr) {
    free(entry->value);
    entry->value = new_value;
    return;
  }
  entry = static_cast<ConfigEntry*>(cfg_malloc(sizeof(ConfigEntry)));
  entry->key = copy_text(key, key_length);
  entry->key_length = key_length;
  entry->value = new_value;
  entry->next = store->head;
  store->head = entry;
  ConfigEntry** bucket = bucket_of(store, key, key_length);
  entry->bucket_next = *bucket;
  *bucket = entry;
  ++store->count;
  grow_index(store);
}

// Reads the next chunk as fgets into a buffer of kLineBufferBytes would: up
// to and including a newline, at most kLineBufferBytes - 1 bytes, then a NUL
// (bytes after a NUL in the file are read but, as with fgets, never looked
// at). Returns the bytes read; 0 at the end of the file or on an error.
size_t read_chunk(FILE* file, char* line) {
  size_t length = 0;
  while (length < kLineBufferBytes - 1) {
    int c = getc(file);
    if (c == EOF) break;
    line[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  line[length] = '\0';
  return length;
}

}  // namespace

void* cfg_malloc(size_t size) {
  void* p = malloc(size);
  if (p == nullptr) {
    fprintf(stderr, "CFG_PARSE ERROR: MALLOC(%u) returned NULL (errno=%d)\n",
            static_cast<unsigned>(size), errno);
    exit(1);
  }
  return p;
}

ConfigStore* config_store_new() {
  ConfigStore* store = static_cast<ConfigStore*>(cfg_malloc(sizeof(ConfigStore)));
  store->head = nullptr;
  store->count = 0;
  store->bucket_count = 16;
  store->buckets = new_buckets(store->bucket_count);
  return store;
}

void config_store_destroy(ConfigStore* store) {
  if (store == nullptr) return;
  ConfigEntry* e = store->head;
  while (e != nullptr) {
    ConfigEntry* next = e->next;
    free(e->key);
    free(e->value);
    free(e);
    e = next;
  }
  free(store->buckets);
  free(store);
}

ConfigRead config_parse(FILE* file, ConfigStore* store) {
  char line[kLineBufferBytes];
  long total = 0;
  for (;;) {
    size_t length = read_chunk(file, line);
    if (length == 0) return ferror(file) ? ConfigRead::kReadError : ConfigRead::kComplete;
    total += static_cast<long>(length);
    if (total > kConfigMaxBytes) return ConfigRead::kTooLong;
    parse_line(line, store);
  }
}

const char* config_store_get_string(const ConfigStore* store, const char* key,
                                    const char* default_value) {
  if (store == nullptr) return default_value;
  const char* begin = key;
  const char* end = key + strlen(key);
  trim(&begin, &end);
  // Stored keys went through the same trim, so " hdmi.dev " finds "hdmi.dev".
  const ConfigEntry* e = find_entry(store, begin, static_cast<size_t>(end - begin));
  return e != nullptr ? e->value : default_value;
}

int config_parse_int(const char* text) {
  const char* p = text;
  // The white space atoi skips (isspace in the C locale).
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Accumulate the magnitude, saturating just past the int range.
  constexpr uint64_t kLimit = static_cast<uint64_t>(INT_MAX) + 1;
  uint64_t magnitude = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
    // Clamping at every digit keeps the next multiplication within 64 bits: the tenth 9 of
    // "99999999999" makes 9999999999, which is cut to 2147483648 and finally returned as INT_MAX.
    if (magnitude > kLimit) magnitude = kLimit;
  }
  // INT_MIN is returned as a constant, since its magnitude 2147483648 doesn't fit in an int to be
  // negated.
  if (negative) return magnitude >= kLimit ? INT_MIN : -static_cast<int>(magnitude);
  return magnitude >= kLimit ? INT_MAX : static_cast<int>(magnitude);
}

int config_store_get_int(const ConfigStore* store, const char* key, int default_value) {
  // The null default tells an absent key from a present one: a value such as "soon" gives 0, not
  // default_value.
  const char* text = config_store_get_string(store, key, nullptr);
  return text != nullptr ? config_parse_int(text) : default_value;
}

int config_load(const char* path) {
  daemon_log(1, "loading config file '%s'\n", path);
  // A failed earlier candidate left an empty store current; it is replaced.
  config_store_destroy(g_current);
  g_current = config_store_new();
  FILE* file = fopen(path, "r");
  if (file == nullptr) {
    fprintf(stderr, "failed to load config file '%s'\n", path);
    return -1;
  }
  struct stat info;
  if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
    // It opens, so it is the configuration; there is just nothing in it.
    daemon_log(1, "config file '%s' is a directory: no settings read from it\n", path);
  } else {
    switch (config_parse(file, g_current)) {
      case ConfigRead::kComplete: break;
      case ConfigRead::kTooLong:
        daemon_log(1, "config file '%s' is longer than %ld bytes: the rest is ignored\n", path,
                   kConfigMaxBytes);
        break;
      case ConfigRead::kReadError:
        daemon_log(1, "config file '%s' could not be read to its end (%s): the rest is ignored\n",
                   path, strerror(errno));
        break;
    }
  }
  fclose(file);
  return 0;
}

void config_destroy_current() {
  config_store_destroy(g_current);
  // Without this reset, a later lookup or load would touch the freed store.
  g_current = nullptr;
}

const ConfigStore* config_current() { return g_current; }

const char* config_get_string(const char* key, const char* default_value) {
  return config_store_get_string(g_current, key, default_value);
}

int config_get_int(const char* key, int default_value) {
  return config_store_get_int(g_current, key, default_value);
}

}  // namespace cadenced
}  // namespace voxlet
