/*
 * Creates a uniquely named folder, offers file access by name inside it, and deletes the tree on
 * destruction. The other methods build their paths through file().
 */
#include "daemon/testing/temp_dir.h"

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace voxlet {
namespace cadenced {

namespace {
// Returning 0 even when remove() fails keeps nftw going, so one stubborn entry does not stop the
// rest from being deleted.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}
}  // namespace

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") + "/cadenced.XXXXXX";
  // mkdtemp replaces the six X characters in place, so it needs the string's own writable buffer.
  char* made = mkdtemp(&pattern[0]);
  if (made == nullptr) abort();
  path_ = made;
}

// FTW_DEPTH visits contents before their folder, which must be empty to be removed; FTW_PHYS keeps
// the walk from following symbolic links out of the tree.
TempDir::~TempDir() { nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

std::string TempDir::write(const std::string& name, const std::string& contents) const {
  std::string full = file(name);
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out << contents;
  return full;
}

std::string TempDir::read(const std::string& name) const {
  std::ifstream in(file(name), std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool TempDir::exists(const std::string& name) const { return access(file(name).c_str(), F_OK) == 0; }

}  // namespace cadenced
}  // namespace voxlet
