// Starts skylift-sandbox for a bench script through the same launcher as the demo and the tests,
// leaves it running on its own, and prints what the script needs as shell assignments:
//   pid=1234
//   flickr='http://127.0.0.1:40001' ...
// usage: sandbox_start SANDBOX LOGFILE [ARGS...]
#include <iostream>

#include "app/SandboxProcess.h"

namespace {

// A value in single quotes, as a shell reads it back unchanged.
std::string Quoted(const std::string& v) {
  std::string out = "'";
  for (char c : v) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool ShellName(const std::string& key) {
  if (key.empty() || (key[0] >= '0' && key[0] <= '9')) return false;
  for (char c : key)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: sandbox_start SANDBOX LOGFILE [ARGS...]\n";
    return 2;
  }
  skylift::SandboxLaunch launch;
  launch.logFile = argv[2];
  launch.life = skylift::SandboxLaunch::Life::Detached;
  launch.args.assign(argv + 3, argv + argc);
  skylift::SandboxProcess sandbox;
  std::string error;
  if (!sandbox.Start(argv[1], launch, error)) {
    std::cerr << "sandbox did not start: " << error << "\n";
    return 1;
  }
  std::cout << "pid=" << sandbox.pid() << "\n";
  for (const auto& [key, value] : sandbox.members())
    if (ShellName(key)) std::cout << "sandbox_" << key << "=" << Quoted(value) << "\n";
  sandbox.Release();  // the script stops it
  return 0;
}
