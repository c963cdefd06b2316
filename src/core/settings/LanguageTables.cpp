#include "settings/LanguageTables.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "text/StrUtil.h"
#include "text/TextDecode.h"

namespace skylift {

const std::array<LocaleEntry, 8> kLocaleTable = {{
    {"English", "2809, 1009, 2409, 4009, 1809, 2009, 4409, 1409, 3409, 4809, 1c09, 2c09, 0809,  0409, 3009",
     "en"},
    {"French", "080c, 0c0c, 040c, 140c, 180c, 100c", "fr"},
    {"German", "0c07, 0407, 1407, 1007, 0807", "de"},
    {"Italian", "0410, 0810", "it"},
    {"Spanish",
     "2c0a, 400a, 340a, 240a, 140a, 1c0a, 300a, 440a, 100a, 480a, 080a, 4c0a, 180a, 3c0a, 280a, "
     "500a, 0c0a, 040a, 540a, 380a, 200a",
     "es"},
    {"Dutch", "0413, 0813", "nl"},
    {"Polish", "0415", "pl"},
    {"Russian", "0419", "ru"},
}};

namespace {

// Language files are a few kilobytes; anything this large is not one.
constexpr size_t kMaxLanguageFileBytes = 16u << 20;

std::atomic<LanguageTables*> gLangObj{nullptr};

// ---- case mapping -------------------------------------------------------------------------

char16_t LowerUnit(char16_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? static_cast<char16_t>(c + 32) : c;
  auto plus = [](char16_t v, int d) { return static_cast<char16_t>(v + d); };
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return plus(c, 32);
  if (c >= 0x100 && c <= 0x137 && c != 0x130 && c % 2 == 0) return plus(c, 1);
  if (c >= 0x139 && c <= 0x148 && c % 2 == 1) return plus(c, 1);
  if (c >= 0x14A && c <= 0x177 && c % 2 == 0) return plus(c, 1);
  if (c == 0x178) return 0xFF;
  if (c >= 0x179 && c <= 0x17E && c % 2 == 1) return plus(c, 1);
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return plus(c, 37);
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return plus(c, 63);
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return plus(c, 32);
  if (c >= 0x400 && c <= 0x40F) return plus(c, 80);
  if (c >= 0x410 && c <= 0x42F) return plus(c, 32);
  if (c >= 0x460 && c <= 0x481 && c % 2 == 0) return plus(c, 1);
  if (c >= 0x48A && c <= 0x4BF && c % 2 == 0) return plus(c, 1);
  if (c >= 0x4C1 && c <= 0x4CE && c % 2 == 1) return plus(c, 1);
  if (c >= 0x4D0 && c <= 0x52F && c % 2 == 0) return plus(c, 1);
  return c;
}

char16_t UpperUnit(char16_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? static_cast<char16_t>(c - 32) : c;
  auto minus = [](char16_t v, int d) { return static_cast<char16_t>(v - d); };
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return minus(c, 32);
  if (c == 0xFF) return 0x178;
  if (c >= 0x101 && c <= 0x137 && c != 0x131 && c % 2 == 1) return minus(c, 1);
  if (c >= 0x13A && c <= 0x148 && c % 2 == 0) return minus(c, 1);
  if (c >= 0x14B && c <= 0x177 && c % 2 == 1) return minus(c, 1);
  if (c >= 0x17A && c <= 0x17E && c % 2 == 0) return minus(c, 1);
  if (c == 0x3AC) return 0x386;
  if (c >= 0x3AD && c <= 0x3AF) return minus(c, 37);
  if (c == 0x3CC) return 0x38C;
  if (c == 0x3CD || c == 0x3CE) return minus(c, 63);
  if (c == 0x3C2) return 0x3A3;
  if (c >= 0x3B1 && c <= 0x3C9) return minus(c, 32);
  if (c >= 0x430 && c <= 0x44F) return minus(c, 32);
  if (c >= 0x450 && c <= 0x45F) return minus(c, 80);
  if (c >= 0x461 && c <= 0x481 && c % 2 == 1) return minus(c, 1);
  if (c >= 0x48B && c <= 0x4BF && c % 2 == 1) return minus(c, 1);
  if (c >= 0x4C2 && c <= 0x4CE && c % 2 == 0) return minus(c, 1);
  if (c >= 0x4D1 && c <= 0x52F && c % 2 == 1) return minus(c, 1);
  return c;
}

bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ---- file access --------------------------------------------------------------------------

// Reads up to maxBytes of a regular file. Non-blocking open so that a FIFO or device that
// happens to carry the extension cannot stall the scan; those are refused after fstat.
bool ReadRegularFile(const std::string& path, size_t maxBytes, std::string& out, bool& tooLarge) {
  tooLarge = false;
  out.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  char buf[8192];
  bool ok = true;
  while (out.size() < maxBytes) {
    const size_t want = std::min(sizeof buf, maxBytes - out.size());
    const ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  if (ok && out.size() == maxBytes) {
    // One more byte tells a file of exactly maxBytes from a longer one.
    char extra;
    ssize_t n;
    do n = ::read(fd, &extra, 1);
    while (n < 0 && errno == EINTR);
    tooLarge = n > 0;
  }
  ::close(fd);
  return ok;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string LowerExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return LowerCase(name.substr(dot));
}

// ---- locale ids ---------------------------------------------------------------------------

struct PosixLocaleId {
  std::string_view name;  // "ll_CC" or "ll" (the language's primary id)
  uint16_t lcid;
};

// Windows ids of the locales a Linux system commonly names. Countries not listed fall back to
// their language's primary id; languages not listed are unknown.
constexpr PosixLocaleId kPosixLocales[] = {
    {"ar", 0x0401},    {"ar_SA", 0x0401}, {"ar_EG", 0x0c01}, {"be", 0x0423},    {"be_BY", 0x0423},
    {"bg", 0x0402},    {"bg_BG", 0x0402}, {"ca", 0x0403},    {"ca_ES", 0x0403}, {"cs", 0x0405},
    {"cs_CZ", 0x0405}, {"da", 0x0406},    {"da_DK", 0x0406}, {"de", 0x0407},    {"de_DE", 0x0407},
    {"de_AT", 0x0c07}, {"de_CH", 0x0807}, {"de_LU", 0x1007}, {"de_LI", 0x1407}, {"el", 0x0408},
    {"el_GR", 0x0408}, {"en", 0x0409},    {"en_US", 0x0409}, {"en_GB", 0x0809}, {"en_AU", 0x0c09},
    {"en_CA", 0x1009}, {"en_NZ", 0x1409}, {"en_IE", 0x1809}, {"en_ZA", 0x1c09}, {"en_JM", 0x2009},
    {"en_BZ", 0x2809}, {"en_TT", 0x2c09}, {"en_ZW", 0x3009}, {"en_PH", 0x3409}, {"en_IN", 0x4009},
    {"en_MY", 0x4409}, {"en_SG", 0x4809}, {"es", 0x0c0a},    {"es_ES", 0x0c0a}, {"es_MX", 0x080a},
    {"es_GT", 0x100a}, {"es_CR", 0x140a}, {"es_PA", 0x180a}, {"es_DO", 0x1c0a}, {"es_VE", 0x200a},
    {"es_CO", 0x240a}, {"es_PE", 0x280a}, {"es_AR", 0x2c0a}, {"es_EC", 0x300a}, {"es_CL", 0x340a},
    {"es_UY", 0x380a}, {"es_PY", 0x3c0a}, {"es_BO", 0x400a}, {"es_SV", 0x440a}, {"es_HN", 0x480a},
    {"es_NI", 0x4c0a}, {"es_PR", 0x500a}, {"es_US", 0x540a}, {"et", 0x0425},    {"et_EE", 0x0425},
    {"eu", 0x042d},    {"eu_ES", 0x042d}, {"fa", 0x0429},    {"fa_IR", 0x0429}, {"fi", 0x040b},
    {"fi_FI", 0x040b}, {"fr", 0x040c},    {"fr_FR", 0x040c}, {"fr_BE", 0x080c}, {"fr_CA", 0x0c0c},
    {"fr_CH", 0x100c}, {"fr_LU", 0x140c}, {"fr_MC", 0x180c}, {"ga", 0x083c},    {"ga_IE", 0x083c},
    {"gl", 0x0456},    {"gl_ES", 0x0456}, {"he", 0x040d},    {"he_IL", 0x040d}, {"hi", 0x0439},
    {"hi_IN", 0x0439}, {"hr", 0x041a},    {"hr_HR", 0x041a}, {"hu", 0x040e},    {"hu_HU", 0x040e},
    {"id", 0x0421},    {"id_ID", 0x0421}, {"is", 0x040f},    {"is_IS", 0x040f}, {"it", 0x0410},
    {"it_IT", 0x0410}, {"it_CH", 0x0810}, {"ja", 0x0411},    {"ja_JP", 0x0411}, {"ko", 0x0412},
    {"ko_KR", 0x0412}, {"lt", 0x0427},    {"lt_LT", 0x0427}, {"lv", 0x0426},    {"lv_LV", 0x0426},
    {"mk", 0x042f},    {"mk_MK", 0x042f}, {"nb", 0x0414},    {"nb_NO", 0x0414}, {"nn", 0x0814},
    {"nn_NO", 0x0814}, {"no", 0x0414},    {"no_NO", 0x0414}, {"nl", 0x0413},    {"nl_NL", 0x0413},
    {"nl_BE", 0x0813}, {"pl", 0x0415},    {"pl_PL", 0x0415}, {"pt", 0x0816},    {"pt_PT", 0x0816},
    {"pt_BR", 0x0416}, {"ro", 0x0418},    {"ro_RO", 0x0418}, {"ru", 0x0419},    {"ru_RU", 0x0419},
    {"ru_MD", 0x0819}, {"sk", 0x041b},    {"sk_SK", 0x041b}, {"sl", 0x0424},    {"sl_SI", 0x0424},
    {"sq", 0x041c},    {"sq_AL", 0x041c}, {"sr", 0x241a},    {"sr_RS", 0x241a}, {"sv", 0x041d},
    {"sv_SE", 0x041d}, {"sv_FI", 0x081d}, {"th", 0x041e},    {"th_TH", 0x041e}, {"tr", 0x041f},
    {"tr_TR", 0x041f}, {"uk", 0x0422},    {"uk_UA", 0x0422}, {"vi", 0x042a},    {"vi_VN", 0x042a},
    {"zh", 0x0804},    {"zh_CN", 0x0804}, {"zh_TW", 0x0404}, {"zh_HK", 0x0c04}, {"zh_SG", 0x1004},
};

uint16_t FindPosixLocale(std::string_view name) {
  for (const auto& e : kPosixLocales)
    if (e.name == name) return e.lcid;
  return 0;
}

}  // namespace

// ---- free functions -----------------------------------------------------------------------

std::string FoldLangCase(std::string_view s) {
  if (IsAscii(s)) return LowerCase(s);
  std::u16string u = Utf8ToUtf16(s);
  for (auto& c : u) c = LowerUnit(c);
  return Utf16ToUtf8(u);
}

std::string LanguageNameForLocaleId(uint32_t lcid) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%04x", static_cast<unsigned>(lcid));
  for (const auto& row : kLocaleTable)
    if (row.localeIds.find(hex) != std::string_view::npos) return std::string(row.languageName);
  return "English";
}

EnvLookup ProcessEnvironment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

uint32_t LocaleIdFromPosix(std::string_view locale) {
  // language[_territory][.codeset][@modifier]
  const size_t cut = locale.find_first_of(".@");
  if (cut != std::string_view::npos) locale = locale.substr(0, cut);
  const size_t us = locale.find('_');
  std::string lang = LowerCase(locale.substr(0, us));
  if (lang.empty() || lang == "c" || lang == "posix") return 0;
  if (us != std::string_view::npos) {
    const std::string full = lang + "_" + UpperCase(locale.substr(us + 1));
    if (const uint16_t id = FindPosixLocale(full)) return id;
  }
  return FindPosixLocale(lang);
}

uint32_t SystemLocaleId(const EnvLookup& env) {
  if (!env) return 0;
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const auto v = env(var);
    if (v && !v->empty()) return LocaleIdFromPosix(*v);
  }
  return 0;
}

std::string DecodeLanguageText(std::string_view bytes) {
  const ByteOrderMark mark = DetectByteOrderMark(bytes);
  std::string text = DecodeMarkedText(bytes);
  if (mark == ByteOrderMark::Utf16LittleEndian || mark == ByteOrderMark::Utf16BigEndian || IsAscii(text))
    return text;
  // Round trip to replace broken sequences, so that every stored text is valid UTF-8.
  return Utf16ToUtf8(Utf8ToUtf16(text));
}

std::vector<std::string> SplitLanguageLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(pos, end - pos));
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    pos = end + 1;
  }
  return lines;
}

std::optional<std::string> ReadLanguageId(std::string_view head) {
  if (head.size() < kLanguageIdBytes) return std::nullopt;
  head = head.substr(0, kLanguageIdBytes);
  auto at = [&](size_t i) { return static_cast<unsigned char>(head[i]); };
  size_t cut = std::string_view::npos;
  const ByteOrderMark mark = DetectByteOrderMark(head);
  const bool le = mark == ByteOrderMark::Utf16LittleEndian;
  const bool be = mark == ByteOrderMark::Utf16BigEndian;
  if (le || be) {
    // In UTF-16 only a whole CR code unit ends the line; a 0x0D byte inside another character
    // (U+010D, U+0D..) would otherwise cut the name in half.
    for (size_t i = 2; i + 1 < head.size(); i += 2) {
      const unsigned unit = le ? (at(i) | (at(i + 1) << 8)) : ((at(i) << 8) | at(i + 1));
      if (unit == 0x0D) {
        cut = i + 2;
        break;
      }
    }
  } else {
    const size_t cr = head.find('\r');
    if (cr != std::string_view::npos) cut = cr + 1;
  }
  if (cut == std::string_view::npos) return std::nullopt;
  for (const auto& line : SplitLanguageLines(DecodeLanguageText(head.substr(0, cut)))) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos || !SameText(std::string_view(line).substr(0, eq), "languageid")) continue;
    std::string id = line.substr(eq + 1);
    if (id.empty()) return std::nullopt;
    return id;
  }
  return std::nullopt;
}

// ---- LanguageTables ------------------------------------------------------------------------

LanguageTables::LanguageTables() : language_(kNoLanguage), env_(ProcessEnvironment()) {}

LanguageTables::~LanguageTables() {
  LanguageTables* self = this;
  gLangObj.compare_exchange_strong(self, nullptr);
}

std::vector<LanguageTables::Entry> LanguageTables::ParseTable(std::string_view bytes) {
  std::vector<Entry> table;
  for (auto& line : SplitLanguageLines(DecodeLanguageText(bytes))) {
    const size_t eq = line.find('=');
    // A line without "=" has no key and could never be found.
    if (eq == std::string::npos || eq == 0) continue;
    Entry e;
    e.key = line.substr(0, eq);
    e.value = line.substr(eq + 1);
    e.fold = FoldLangCase(e.key);
    e.valueFold = FoldLangCase(e.value);
    table.push_back(std::move(e));
  }
  // Ordered by key first so that bisection by key is sound whatever characters the keys hold;
  // lines of the same key keep the order of whole lines (value, then raw bytes).
  std::sort(table.begin(), table.end(), [](const Entry& a, const Entry& b) {
    if (int c = a.fold.compare(b.fold)) return c < 0;
    if (int c = a.valueFold.compare(b.valueFold)) return c < 0;
    if (int c = a.key.compare(b.key)) return c < 0;
    return a.value < b.value;
  });
  return table;
}

void LanguageTables::LoadTable(std::string_view bytes) {
  std::vector<Entry> table = ParseTable(bytes);
  std::unique_lock lock(mutex_);
  table_ = std::move(table);
}

void LanguageTables::ScanFolder(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    // status() follows links: a link to a folder is skipped like the folder itself.
    if (fs::is_directory(it->status(sec))) continue;
    std::string name = it->path().filename().string();
    if (LowerExtension(name) != ".lng") continue;
    names.push_back(std::move(name));
  }
  // The listing order of a Linux folder is arbitrary; name order keeps "first listed wins"
  // reproducible.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    if (int c = CompareText(a, b)) return c < 0;
    return a < b;
  });
  const std::string base = (!folder.empty() && folder.back() == '/') ? folder : folder + "/";
  std::vector<Listed> found;
  for (const auto& name : names) {
    const std::string path = base + name;
    std::string head;
    bool tooLarge = false;
    if (!ReadRegularFile(path, kLanguageIdBytes, head, tooLarge)) continue;
    if (auto id = ReadLanguageId(head)) found.push_back(Listed{std::move(*id), path});
  }
  std::unique_lock lock(mutex_);
  for (auto& f : found) languages_.push_back(std::move(f));
  if (!languages_.empty()) language_ = languages_.front().name;
}

void LanguageTables::SetLanguage(std::string_view name) {
  std::unique_lock lock(mutex_);
  language_ = std::string(kNoLanguage);
  languageIndex_ = -1;
  const std::string wanted = FoldLangCase(name);
  for (size_t i = 0; i < languages_.size(); ++i) {
    if (FoldLangCase(languages_[i].name) != wanted) continue;
    languageIndex_ = static_cast<int>(i);
    language_ = languages_[i].name;
    break;
  }
  if (languageIndex_ < 0) {
    fileName_.clear();
    return;
  }
  fileName_ = languages_[static_cast<size_t>(languageIndex_)].path;
  const std::string path = fileName_;
  // The file is read without the lock held; lookups from other threads go on meanwhile.
  lock.unlock();
  std::string bytes;
  bool tooLarge = false;
  const bool ok =
      IsRegularFile(path) && ReadRegularFile(path, kMaxLanguageFileBytes, bytes, tooLarge) && !tooLarge;
  std::vector<Entry> table;
  if (ok) table = ParseTable(bytes);
  lock.lock();
  if (fileName_ != path) return;  // another selection got in first
  if (!ok) {
    // Gone or unreadable: the texts on screen stay as they are.
    fileName_.clear();
    return;
  }
  table_ = std::move(table);
}

void LanguageTables::SelectSystemLanguage() { SetLanguage(SystemLanguageName()); }

std::string LanguageTables::SystemLanguageName() const {
  EnvLookup env;
  {
    std::shared_lock lock(mutex_);
    env = env_;
  }
  return LanguageNameForLocaleId(SystemLocaleId(env));
}

void LanguageTables::SetEnvironment(EnvLookup env) {
  std::unique_lock lock(mutex_);
  env_ = std::move(env);
}

const LanguageTables::Entry* LanguageTables::Find(std::string_view key) const {
  const std::string fold = FoldLangCase(key);
  auto it = std::lower_bound(table_.begin(), table_.end(), fold,
                             [](const Entry& e, const std::string& k) { return e.fold < k; });
  if (it == table_.end() || it->fold != fold) return nullptr;
  return &*it;
}

std::string LanguageTables::GetText(std::string_view key) const {
  if (Trim(key).empty()) return {};
  std::shared_lock lock(mutex_);
  if (const Entry* e = Find(key)) {
    std::string v = Trim(e->value);
    if (!v.empty()) return v;
  }
  return std::string(key);
}

std::u16string LanguageTables::GetTextW(std::string_view key) const { return Utf8ToUtf16(GetText(key)); }

std::string LanguageTables::Language() const {
  std::shared_lock lock(mutex_);
  return language_;
}

int LanguageTables::LanguageIndex() const {
  std::shared_lock lock(mutex_);
  return languageIndex_;
}

std::string LanguageTables::FileName() const {
  std::shared_lock lock(mutex_);
  return fileName_;
}

std::vector<std::string> LanguageTables::Languages() const {
  std::shared_lock lock(mutex_);
  std::vector<std::string> lines;
  lines.reserve(languages_.size());
  for (const auto& l : languages_) lines.push_back(l.name + "=" + l.path);
  return lines;
}

size_t LanguageTables::LanguageCount() const {
  std::shared_lock lock(mutex_);
  return languages_.size();
}

size_t LanguageTables::TableSize() const {
  std::shared_lock lock(mutex_);
  return table_.size();
}

// ---- global table and helpers -------------------------------------------------------------

LanguageTables* LangObj() { return gLangObj.load(); }
void SetLanguageTables(LanguageTables* obj) { gLangObj.store(obj); }

std::string StripMnemonic(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size() && text[i + 1] != ' ') {
      ++i;  // "&&" is one '&'; "&x" is x
    }
    out += text[i];
  }
  return out;
}

std::string Lang(std::string_view key) {
  std::string text = LangMnemonic(key);
  // A text that is no key shows as it is: a file name may hold a '&'.
  return text == key ? text : StripMnemonic(text);
}

std::string LangMnemonic(std::string_view key) {
  if (LanguageTables* obj = LangObj()) return obj->GetText(key);
  return Trim(key).empty() ? std::string() : std::string(key);
}

std::string CapitaliseLangText(std::string_view text) {
  // Worked on UTF-16 units: a surrogate is never "@" or "#" and has no upper case, so this
  // gives the same result as working on whole characters.
  std::u16string s = Utf8ToUtf16(text);
  if (!s.empty() && (s.size() == 1 || s[1] != u'@')) s[0] = UpperUnit(s[0]);
  if (s.size() > 1) {
    const char16_t marker = s[1] == u'#' ? u'#' : (s[1] == u'@' ? u'@' : 0);
    if (marker) s.erase(s.find(marker), 1);
  }
  if (s == u"\"_\"") s.clear();
  return Utf16ToUtf8(s);
}

std::string LangCap(const LanguageTables& table, std::string_view text) {
  const std::string value = table.GetText(text);
  return CapitaliseLangText(value == text ? value : StripMnemonic(value));
}

std::string LangCap(std::string_view text) { return CapitaliseLangText(Lang(text)); }

std::string LangCapMnemonic(std::string_view text) {
  const std::string raw = LangMnemonic(text);
  // The mark may stand before the first letter, which is still the one capitalised.
  if (raw.size() > 1 && raw[0] == '&' && raw[1] != '&') return "&" + CapitaliseLangText(raw.substr(1));
  return CapitaliseLangText(raw);
}

}  // namespace skylift
