#pragma once
// A scratch folder for one test, removed with everything in it when the object goes.
#include <string>

namespace skylift::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Writes bytes to path()/name and returns the full path.
  std::string write(const std::string& name, const std::string& bytes) const;
  static std::string read(const std::string& fullPath);

 private:
  std::string path_;
};

}  // namespace skylift::test
