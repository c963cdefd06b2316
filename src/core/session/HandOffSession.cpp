#include "session/HandOffSession.h"

#include "queue/FileQueue.h"
#include "session/AddingSession.h"
#include "session/HubJobs.h"

namespace skylift {
namespace {

HandOffChoice ChoiceOf(const HandOffFileResult& r) {
  HandOffChoice c;
  c.loaded = r.loaded;
  if (!r.loaded) return c;
  c.language = r.languageName;
  c.colorScheme = r.colorScheme;
  return c;
}

}  // namespace

HandOffChoice HandOffSession::AtStart(const std::vector<std::string>& args, std::string& problem) {
  const std::optional<std::string> path = COpenHandOffPath(args);
  if (!path) return {};
  const HandOffFileResult r = ProcessOpenFile(reader_, *path);
  if (!r.loaded) problem = *path + ": " + r.problem;
  return ChoiceOf(r);
}

std::vector<std::string> HandOffSession::Files() const {
  std::vector<std::string> files;
  for (const auto& entry : reader_.Files())
    if (std::string path = HandOffEntryPath(entry); !path.empty()) files.push_back(std::move(path));
  return files;
}

void HandOffSession::QueueStartFiles(const std::vector<std::string>& files) {
  std::vector<std::string> all = Files();
  all.insert(all.end(), files.begin(), files.end());
  if (!all.empty()) adding_.Add(std::move(all));
}

std::string HandOffSession::Arrived(const std::string& path,
                                    std::function<void(const HandOffChoice&)> apply) {
  const HandOffFileResult r = ProcessOpenFile(reader_, path);
  if (r.found && !r.loaded) return r.problem;
  if (!r.loaded) return {};
  // Its files are taken now: a later hand-off replaces what the reader holds.
  jobs_.WhenIdle([this, choice = ChoiceOf(r), files = Files(), apply = std::move(apply)] {
    if (apply) apply(choice);
    if (!files.empty()) adding_.Add(files);
  });
  return {};
}

}  // namespace skylift
