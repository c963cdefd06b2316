#include "accounts/ImmichForm.h"

#include <exception>

#include "accounts/FailureCause.h"
#include "app/AtomicFile.h"
#include "services/immich/ImmichClient.h"
#include "settings/LanguageTables.h"
#include "text/SafeFormat.h"
#include "text/StrUtil.h"

namespace skylift {

bool CheckImmichServer(const std::string& address, std::string& warning, std::string& error) {
  warning.clear();
  try {
    const ImmichAddress a = ParseImmichAddress(address);
    if (a.plainHttp) warning = Lang("ALS_IMMICH_HTTP_WARNING");
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

bool IsPlainHttpAddress(const std::string& address) {
  return LowerCase(Trim(address)).rfind("http://", 0) == 0;
}

bool ReadKeyFile(const std::string& path, std::string& key, std::string& error) {
  const SmallFileRead read = ReadSmallFile(path, 64 * 1024);
  switch (read.status) {
    case SmallFileRead::Status::Ok:
      break;
    case SmallFileRead::Status::Missing:
      error = path + ": no such file";
      return false;
    case SmallFileRead::Status::NotRegular:
      error = path + " is not a regular file";
      return false;
    case SmallFileRead::Status::TooLarge:
      error = path + " is too large to hold an API key";
      return false;
    case SmallFileRead::Status::Error:
      error = "cannot read " + path;
      return false;
  }
  const size_t end = read.bytes.find_first_of("\r\n");
  key = Trim(read.bytes.substr(0, end));
  if (key.empty()) {
    error = path + " holds no API key on its first line";
    return false;
  }
  return true;
}

ImmichKeyTest TestImmichKey(const std::string& address, const std::string& key, const HttpClientOptions& http,
                            std::shared_ptr<AbortSignal> abort) {
  ImmichKeyTest out;
  try {
    RetryPolicy once;
    once.maxTries = 2;
    ImmichClient client(address, key, http, once);
    if (abort) client.http().SetAbortSignal(std::move(abort));
    const ImmichKeyCheck check = client.CheckKey();
    if (!check.Complete()) {
      std::string names;
      for (const std::string& p : check.missing) names += (names.empty() ? "" : ", ") + p;
      out.message = Lang("ALS_IMMICH_KEY_LACKS") + " " + names;
      return out;
    }
    out.ok = true;
    const std::string who = check.user.name.empty() ? check.user.email : check.user.name;
    out.message = SafeFormat(Lang("ALS_IMMICH_TEST_OK"), {who, check.user.email, check.version.Text()});
  } catch (const std::exception& e) {
    out.message = FailureHeadline(CauseOf(e)) + "\n" + e.what();
  }
  return out;
}

}  // namespace skylift
