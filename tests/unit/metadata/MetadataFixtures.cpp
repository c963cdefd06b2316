#include "MetadataFixtures.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "TempDir.h"

extern char** environ;

namespace skylift::test {

std::string RunTool(const std::vector<std::string>& argv, int* status) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  std::string out;
  if (rc == 0) {
    char buf[8192];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  }
  ::close(pipeFds[0]);
  int st = -1;
  if (rc == 0) ::waitpid(pid, &st, 0);
  if (status != nullptr) *status = (rc == 0 && WIFEXITED(st)) ? WEXITSTATUS(st) : -1;
  return out;
}

std::string Fixture(const std::string& name) {
  // Made by the build (tests/CMakeLists.txt); the tests only read them.
  std::string path = std::string(SKYLIFT_METADATA_FIXTURES) + "/" + name;
  if (!std::filesystem::exists(path))
    throw std::runtime_error("no fixture " + path + ": rebuild test_metadata");
  return path;
}

std::map<std::string, std::string> ToolKeys(const std::string& path) {
  std::map<std::string, std::string> keys;
  std::istringstream in(RunTool({"exiv2", "-Pkv", path}));
  for (std::string line; std::getline(in, line);) {
    const size_t space = line.find(' ');
    if (space == std::string::npos) {
      if (!line.empty()) keys[line] = "";
      continue;
    }
    const size_t value = line.find_first_not_of(' ', space);
    keys[line.substr(0, space)] = value == std::string::npos ? "" : line.substr(value);
  }
  return keys;
}

std::string ToolIccProfile(const std::string& path) { return RunTool({"exiv2", "-pC", path}); }

std::string VipsHeader(const std::string& path) { return RunTool({"vipsheader", "-a", path}); }

std::string DecodedPixels(const std::string& path) {
  const std::string raw = path + ".raw";
  RunTool({"vips", "rawsave", path, raw});
  std::string pixels = ReadFile(raw);
  std::filesystem::remove(raw);
  return pixels;
}

std::string PictureBytes(const std::string& path) {
  const std::string bytes = ReadFile(path);
  std::istringstream in(RunTool({"exiv2", "-pS", path}));
  std::string picture;
  // Lines: "  address | 0xffdb DQT   |      67 ..."; the length counts the length field too.
  for (std::string line; std::getline(in, line);) {
    const size_t bar = line.find('|');
    if (bar == std::string::npos) continue;
    size_t address = 0;
    try {
      address = std::stoul(line.substr(0, bar));
    } catch (...) {
      continue;
    }
    const std::string marker = line.substr(bar + 2, 6);
    const bool app = marker.compare(0, 5, "0xffe") == 0 || marker == "0xfffe";
    if (marker == "0xffda") return picture + bytes.substr(address);
    if (marker == "0xffd8" || app) continue;
    const size_t bar2 = line.find('|', bar + 1);
    if (bar2 == std::string::npos) continue;
    const size_t length = std::stoul(line.substr(bar2 + 1));
    picture += bytes.substr(address, 2 + length);
  }
  return picture;
}

std::string ReadFile(const std::string& path) { return TempDir::read(path); }

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> ListFolder(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec))
    names.push_back(std::filesystem::relative(e.path(), dir).string());
  return names;
}

}  // namespace skylift::test
