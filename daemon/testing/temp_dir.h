// A temporary folder for daemon tests: configuration files, PID files and a
// stand-in for the sysfs attributes. Removed with everything in it.
#ifndef CADENCED_TESTING_TEMP_DIR_H_
#define CADENCED_TESTING_TEMP_DIR_H_

#include <string>

namespace voxlet {
namespace cadenced {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // `path()/name`.
  std::string file(const std::string& name) const;
  // Writes `contents` to `path()/name` (replacing it); returns the full path.
  std::string write(const std::string& name, const std::string& contents) const;
  // The contents of `path()/name`, or "<missing>" when it cannot be read.
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace cadenced
}  // namespace voxlet

#endif  // CADENCED_TESTING_TEMP_DIR_H_
