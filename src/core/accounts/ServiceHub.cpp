#include "accounts/ServiceHub.h"

#include "accounts/ServiceSessions.h"
#include "settings/LangTables.h"
#include "text/StrUtil.h"

namespace skylift {

std::string ErrorLogLine(TServiceKind service, const std::string& code, const std::string& msg) {
  std::string line = "(" + std::string(ServiceName(service));
  if (!code.empty()) line += ", " + code + " ";
  line += ", " + msg + ")";
  return line;
}

std::string BrowserPromptText(const std::string& languageText) {
  static const std::string marker = " \"*\" ";
  std::string out;
  size_t i = 0;
  while (i < languageText.size()) {
    if (i + marker.size() <= languageText.size() &&
        SameText(std::string_view(languageText).substr(i, marker.size()), marker)) {
      out += "\r\n";
      i += marker.size();
    } else {
      out += languageText[i++];
    }
  }
  return out;
}

std::string JoinLog(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += "\r\n";
    out += lines[i];
  }
  return out;
}

ServiceHub::ServiceHub(const ServiceConfig& config, HubPrompts& prompts, std::shared_ptr<UrlOpener> opener,
                       std::string accountFile)
    : ServiceHub(MakeServiceSessions(config, std::move(opener)), prompts, std::move(accountFile)) {}

ServiceHub::ServiceHub(Sessions sessions, HubPrompts& prompts, std::string accountFile)
    : prompts_(prompts), sessions_(std::move(sessions)), accnts_(std::move(accountFile)) {
  Wire();
  loadResult_ = accnts_.LoadFromFile();
}

ServiceHub::~ServiceHub() { accnts_.SaveToFile(); }

AccountFileSave ServiceHub::SaveAccounts() { return accnts_.SaveToFile(); }

ServiceSession* ServiceHub::Session(int32_t service) {
  switch (service) {
    case skFlickr:
      return sessions_.flickr.get();
    case skPicasa:
      return sessions_.picasa.get();
    case skFacebook:
      return sessions_.facebook.get();
    default:
      return nullptr;
  }
}

void ServiceHub::Wire() {
  for (int32_t s : {skFlickr, skFacebook, skPicasa}) {
    ServiceSession* session = Session(s);
    if (!session) continue;
    const auto kind = static_cast<TServiceKind>(s);
    session->OnError = [this, kind](const std::string& code, const std::string& msg) {
      AddLogLine(kind, code, msg);
    };
    session->OnProgress = [this](int percent) {
      if (OnProgress) OnProgress(percent);
    };
    if (kind != skPicasa) session->OnAuthWait = [this] { BrowserPrompt(); };
    if (kind == skFlickr)
      session->OnAskCode = [this] { return prompts_.AskCode(Lang("ALS_ENTER_AUTH_CODE")); };
  }
}

void ServiceHub::AddLogLine(TServiceKind service, const std::string& code, const std::string& msg) {
  errorLog_.push_back(ErrorLogLine(service, code, msg));
}

void ServiceHub::BrowserPrompt() { prompts_.BrowserPrompt(BrowserPromptText(Lang("ALS_AUTH_WITH_BROWSER"))); }

void ServiceHub::SetCredentials(const TAccnt& rec) {
  if (ServiceSession* s = Session(rec.Service)) s->SetCredentials(rec);
}

bool ServiceHub::CheckAccountSession(const TAccnt& rec) {
  const WorkScope work = BeginWork();
  SetCredentials(rec);
  ServiceSession* s = Session(rec.Service);
  const bool ok = s && s->CheckSession();
  if (ok && s->TakeCredentialsChanged()) {
    // The old credentials no longer work: losing the new ones would cost a fresh sign-in.
    TAccnt cur;
    accnts_.GetCurrent(cur);
    if (cur.Service == rec.Service && cur.AccntName == rec.AccntName) {
      TAccnt moved = cur;
      s->CollectSession(moved);
      moved.Albums = cur.Albums;
      moved.AccntName = cur.AccntName;
      moved.KeepInfo = cur.KeepInfo;
      accnts_.SetCurrent(moved);
    }
  }
  return ok;
}

bool ServiceHub::LoginAccount(const TAccnt& rec) {
  const WorkScope work = BeginWork();
  const bool onTop = prompts_.StayOnTop();
  if (onTop) prompts_.SetStayOnTop(false);
  bool result = false;
  const size_t logged = errorLog_.size();
  try {
    SetCredentials(rec);
    if (ServiceSession* s = Session(rec.Service)) result = s->Login();
  } catch (const std::exception& e) {
    // The clients report service errors themselves; a failure they did not report (no
    // connection, say) still deserves a line, or the user would see "cannot connect" alone.
    if (errorLog_.size() == logged && rec.Service >= skFlickr && rec.Service <= skFacebook)
      AddLogLine(static_cast<TServiceKind>(rec.Service), "", e.what());
    result = false;
  } catch (...) {
    result = false;
  }
  // A log-in the user cancelled fails without a word from the client at times (a token that
  // never came): the log says why rather than nothing.
  if (!result && Aborted() && errorLog_.size() == logged && rec.Service >= skFlickr &&
      rec.Service <= skFacebook)
    AddLogLine(static_cast<TServiceKind>(rec.Service), "", "The log-in was aborted");
  if (onTop) prompts_.SetStayOnTop(true);
  return result;
}

void ServiceHub::CollectSession(TServiceKind service, TAccnt& rec) {
  rec.Service = service;
  if (ServiceSession* s = Session(service)) s->CollectSession(rec);
}

void ServiceHub::RefreshAlbums() {
  const WorkScope work = BeginWork();
  TAccnt rec;
  accnts_.GetCurrent(rec);
  ServiceSession* s = Session(rec.Service);
  if (!s) return;
  accnts_.SetAlbums(s->LoadAlbums());
}

std::string ServiceHub::AlbumIdOf(const std::string& albumName) const {
  std::string name, id;
  FindAlbum(albumName, name, id);
  return id;
}

bool ServiceHub::FindAlbum(const std::string& albumName, std::string& name, std::string& id) const {
  TAccnt rec;
  accnts_.GetCurrent(rec);
  if (rec.Service < 0) return false;
  for (const auto& line : rec.Albums) {
    if (line.find('=') == std::string::npos) continue;
    if (SameText(AlbumLineName(line), albumName)) {
      name = AlbumLineName(line);
      id = AlbumLineId(line);
      return true;
    }
  }
  return false;
}

bool ServiceHub::UploadToService(const std::string& path, const std::string& fileName, TServiceKind service,
                                 const std::string& albumName) {
  const WorkScope work = BeginWork();
  if (!accnts_.HasCurrent()) return false;
  ServiceSession* s = Session(service);
  if (!s) return false;
  const size_t logged = errorLog_.size();
  try {
    return s->Upload(path, fileName, AlbumIdOf(albumName));
  } catch (const ENotAddedToAlbum& e) {
    if (errorLog_.size() == logged) AddLogLine(service, "", e.what());
    // The photo is on the service, only not where the user asked: say where it went.
    std::string name = albumName, id;
    FindAlbum(albumName, name, id);
    AddLogLine(service, "", fileName + " uploaded but not added to album " + name);
    return false;
  } catch (const std::exception& e) {
    // A transport failure the client did not turn into a report still belongs in the log.
    if (errorLog_.size() == logged) AddLogLine(service, "", e.what());
    return false;
  } catch (...) {
    return false;
  }
}

void ServiceHub::AbortTransfer() {
  aborted_.store(true);
  for (int32_t s : {skFlickr, skPicasa, skFacebook})
    if (ServiceSession* session = Session(s)) session->AbortTransfer();
}

void ServiceHub::ClearAbort() {
  aborted_.store(false);
  for (int32_t s : {skFlickr, skPicasa, skFacebook})
    if (ServiceSession* session = Session(s)) session->ClearAbort();
}

ServiceHub::WorkScope ServiceHub::BeginWork() {
  if (workDepth_.fetch_add(1) == 0) ClearAbort();
  return WorkScope(this);
}

std::string ServiceHub::AlbumLink(TServiceKind service) {
  const WorkScope work = BeginWork();
  ServiceSession* s = Session(service);
  return s ? s->AlbumLink() : std::string();
}

}  // namespace skylift
