// The settings file reader must never crash, and what it accepts must survive a rewrite
// unchanged: the program rewrites the whole file on every write.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/FileSettingsBackend.h"

using namespace skylift::settings_file;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Document doc;
  if (Parse(std::string_view(reinterpret_cast<const char*>(data), size), doc) != LoadStatus::Ok) return 0;
  const std::string text = Serialize(doc);
  Document again;
  if (Parse(text, again) != LoadStatus::Ok) abort();
  if (again.sections.size() != doc.sections.size()) abort();
  for (size_t s = 0; s < doc.sections.size(); ++s) {
    const Section& a = doc.sections[s];
    const Section& b = again.sections[s];
    if (a.name != b.name || a.entries.size() != b.entries.size()) abort();
    for (size_t e = 0; e < a.entries.size(); ++e)
      if (a.entries[e].name != b.entries[e].name || a.entries[e].value != b.entries[e].value) abort();
  }
  if (Serialize(again) != text) abort();
  return 0;
}
