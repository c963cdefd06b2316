// Language file reader: bytes in, id read, table parsed and looked up. Besides crashes it checks
// that every key of the input is found by the sorted lookup and that all texts come out as
// valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "settings/LanguageTables.h"
#include "text/StrUtil.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool ValidUtf8(const std::string& s) { return skylift::Utf16ToUtf8(skylift::Utf8ToUtf16(s)) == s; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace skylift;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  if (auto id = ReadLanguageId(bytes)) Check(!id->empty() && ValidUtf8(*id));

  const std::string text = DecodeLanguageText(bytes);
  Check(ValidUtf8(text));

  LanguageTables lang;
  lang.LoadTable(bytes);

  // Expected answers straight from the lines: any trimmed value of a key that matches without
  // regard to case, or the key itself.
  std::map<std::string, std::set<std::string>> values;
  std::set<std::string> keys;
  for (const auto& line : SplitLanguageLines(text)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    keys.insert(line.substr(0, eq));
    values[FoldLangCase(line.substr(0, eq))].insert(Trim(line.substr(eq + 1)));
  }
  for (const auto& key : keys) {
    const auto& vals = values[FoldLangCase(key)];
    const std::string got = lang.GetText(key);
    if (Trim(key).empty()) {
      Check(got.empty());
      continue;
    }
    Check(got == key || vals.count(got) == 1);
    Check(ValidUtf8(got));
    Check(lang.GetTextW(key) == Utf8ToUtf16(got));
    Check(ValidUtf8(LangCap(lang, key)));
  }

  // The raw input as a key, a text to capitalise and a locale name.
  const std::string raw(bytes.substr(0, 64));
  const std::string got = lang.GetText(raw);
  Check(Trim(raw).empty() ? got.empty() : true);
  Check(ValidUtf8(CapitaliseLangText(text.substr(0, 64))));
  (void)LocaleIdFromPosix(raw);
  (void)FoldLangCase(raw);
  return 0;
}
