#include "accounts/ServiceHub.h"

#include <algorithm>
#include <utility>

#include "accounts/ServiceSessions.h"
#include "settings/LanguageTables.h"
#include "settings/ServiceConfig.h"
#include "text/StrUtil.h"

namespace skylift {

std::string ErrorLogLine(ServiceKind service, const std::string& code, const std::string& msg) {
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
                       std::string accountFile, const LockWait* lockWait)
    : ServiceHub(MakeServiceSessions(config, std::move(opener)), prompts, std::move(accountFile), lockWait) {
  uploadRetries_.maxTries = static_cast<int>(config.uploadTries);
  uploadRetries_.firstDelay = Millis(config.retryDelayMs);
  uploadRetries_.maxTotalWait = Millis(config.retryWaitSeconds * 1000);
}

ServiceHub::ServiceHub(Sessions sessions, HubPrompts& prompts, std::string accountFile,
                       const LockWait* lockWait)
    : prompts_(prompts), sessions_(std::move(sessions)), accounts_(std::move(accountFile)) {
  Wire();
  if (lockWait) accounts_.SetLockWait(*lockWait);
  loadResult_ = accounts_.LoadFromFile();
}

ServiceHub::~ServiceHub() {
  if (!savedAtEnd_) accounts_.SaveToFile();
}

AccountFileSave ServiceHub::SaveAccounts() { return accounts_.SaveToFile(); }

AccountFileSave ServiceHub::SaveAccountsAtEnd() {
  savedAtEnd_ = true;
  return accounts_.SaveToFile();
}

const AccountFileLoad& ServiceHub::ReloadAccounts() {
  loadResult_ = accounts_.LoadFromFile();
  return loadResult_;
}

ServiceSession* ServiceHub::Session(ServiceKind service) {
  switch (service) {
    case ServiceKind::Flickr:
      return sessions_.flickr.get();
    case ServiceKind::Picasa:
      return sessions_.picasa.get();
    case ServiceKind::Facebook:
      return sessions_.facebook.get();
    default:
      return nullptr;
  }
}

void ServiceHub::Wire() {
  for (const ServiceKind kind : {ServiceKind::Flickr, ServiceKind::Facebook, ServiceKind::Picasa}) {
    ServiceSession* session = Session(kind);
    if (!session) continue;
    session->OnError = [this, kind](const std::string& code, const std::string& msg) {
      AddLogLine(kind, code, msg);
    };
    session->OnProgress = [this](int percent) {
      if (OnProgress) OnProgress(percent);
    };
    if (kind != ServiceKind::Picasa) session->OnAuthWait = [this] { BrowserPrompt(); };
    if (kind == ServiceKind::Flickr)
      session->OnAskCode = [this] { return prompts_.AskCode(Lang("ALS_ENTER_AUTH_CODE")); };
  }
}

void ServiceHub::AddLogLine(ServiceKind service, const std::string& code, const std::string& msg) {
  errorLog_.push_back(ErrorLogLine(service, code, msg));
}

void ServiceHub::BrowserPrompt() {
  prompts_.BrowserPrompt(BrowserPromptText(
      Lang(prompts_.OpensBrowser() ? "ALS_AUTH_WITH_BROWSER" : "ALS_AUTH_IN_BROWSER_BY_HAND")));
}

void ServiceHub::SetCredentials(const Account& rec) {
  if (ServiceSession* s = Session(rec.service)) s->SetCredentials(rec);
}

bool ServiceHub::CheckAccountSession(const Account& rec) {
  const WorkScope work = BeginWork();
  SetCredentials(rec);
  ServiceSession* s = Session(rec.service);
  checkLines_.clear();
  const size_t logged = errorLog_.size();
  const bool ok = s && s->CheckSession();
  if (!ok && errorLog_.size() > logged) {
    // A refused token ("Invalid auth token") is why a fresh log-in follows, not an error of
    // its own: it is held back until that log-in tells whether it matters.
    checkLines_.assign(errorLog_.begin() + static_cast<std::ptrdiff_t>(logged), errorLog_.end());
    errorLog_.resize(logged);
  }
  if (ok && s->TakeCredentialsChanged()) {
    // The old credentials no longer work: losing the new ones would cost a fresh sign-in.
    Account cur;
    accounts_.GetCurrent(cur);
    if (cur.service == rec.service && cur.name == rec.name) {
      Account moved = cur;
      s->CollectSession(moved);
      moved.albums = cur.albums;
      moved.name = cur.name;
      moved.keepInfo = cur.keepInfo;
      accounts_.SetCurrent(moved);
    }
  }
  return ok;
}

bool ServiceHub::LoginAccount(const Account& rec) {
  const WorkScope work = BeginWork();
  const bool onTop = prompts_.StayOnTop();
  if (onTop) prompts_.SetStayOnTop(false);
  bool result = false;
  const std::vector<std::string> held = std::exchange(checkLines_, {});
  const size_t logged = errorLog_.size();
  lastFailure_ = FailureCause::SignInRefused;
  try {
    SetCredentials(rec);
    if (ServiceSession* s = Session(rec.service)) {
      result = s->Login();
      if (!result) lastFailure_ = s->RefusalCause();
    }
  } catch (const std::exception& e) {
    lastFailure_ = CauseOf(e);
    // The clients report service errors themselves; a failure they did not report (no
    // connection, say) still deserves a line, or the user would see "cannot connect" alone.
    if (errorLog_.size() == logged && rec.service >= ServiceKind::Flickr &&
        rec.service <= ServiceKind::Facebook)
      AddLogLine(rec.service, "", e.what());
    result = false;
  } catch (...) {
    result = false;
  }
  // A log-in the user cancelled fails without a word from the client at times (a token that
  // never came): the log says why rather than nothing.
  if (!result && Aborted() && errorLog_.size() == logged && rec.service >= ServiceKind::Flickr &&
      rec.service <= ServiceKind::Facebook)
    AddLogLine(rec.service, "", "The log-in was aborted");
  if (!result)
    errorLog_.insert(errorLog_.begin() + static_cast<std::ptrdiff_t>(logged), held.begin(), held.end());
  if (onTop) prompts_.SetStayOnTop(true);
  return result;
}

void ServiceHub::CollectSession(ServiceKind service, Account& rec) {
  rec.service = service;
  if (ServiceSession* s = Session(service)) s->CollectSession(rec);
}

void ServiceHub::RefreshAlbums() {
  const WorkScope work = BeginWork();
  Account rec;
  accounts_.GetCurrent(rec);
  ServiceSession* s = Session(rec.service);
  if (!s) return;
  accounts_.SetAlbums(s->LoadAlbums());
}

std::string ServiceHub::AlbumIdOf(const std::string& albumName) const {
  std::string name, id;
  FindAlbum(albumName, name, id);
  return id;
}

bool ServiceHub::FindAlbum(const std::string& albumName, std::string& name, std::string& id) const {
  Account rec;
  accounts_.GetCurrent(rec);
  if (rec.service == ServiceKind::None) return false;
  for (const auto& line : rec.albums) {
    if (line.find('=') == std::string::npos) continue;
    if (SameText(AlbumLineName(line), albumName)) {
      name = AlbumLineName(line);
      id = AlbumLineId(line);
      return true;
    }
  }
  return false;
}

UploadReceipt ServiceHub::UploadToService(UploadRequest request, ServiceKind service,
                                          const std::string& albumName, std::exception_ptr* failure) {
  const WorkScope work = BeginWork();
  if (failure) *failure = nullptr;
  if (!accounts_.HasCurrent()) return {};
  ServiceSession* s = Session(service);
  if (!s) return {};
  const size_t logged = errorLog_.size();
  request.albumId = AlbumIdOf(albumName);
  try {
    return s->Upload(request);
  } catch (const NotAddedToAlbumError& e) {
    if (failure) *failure = std::current_exception();
    if (errorLog_.size() == logged) AddLogLine(service, "", e.what());
    // The photo is on the service, only not where the user asked: say where it went.
    std::string name = albumName, id;
    FindAlbum(albumName, name, id);
    AddLogLine(service, "", request.fileName + " uploaded but not added to album " + name);
    UploadReceipt receipt;
    receipt.photoId = e.photoId();
    return receipt;
  } catch (const std::exception& e) {
    if (failure) *failure = std::current_exception();
    // A transport failure the client did not turn into a report still belongs in the log.
    if (errorLog_.size() == logged) AddLogLine(service, "", e.what());
    return {};
  } catch (...) {
    if (failure) *failure = std::current_exception();
    return {};
  }
}

std::vector<std::optional<UploadReceipt>> ServiceHub::FindKnownFiles(
    ServiceKind service, const std::vector<std::string>& sourcePaths) {
  const WorkScope work = BeginWork();
  std::vector<std::optional<UploadReceipt>> none(sourcePaths.size());
  ServiceSession* s = Session(service);
  if (!s || !accounts_.HasCurrent() || sourcePaths.empty()) return none;
  const size_t logged = errorLog_.size();
  try {
    auto known = s->FindKnownFiles(sourcePaths);
    if (known.size() == sourcePaths.size()) return known;
  } catch (const std::exception&) {
    // Only a shortcut: the files are sent, and the service's own check is no error of a file.
  }
  errorLog_.resize(logged);
  return none;
}

bool ServiceHub::CanFindSentFile(ServiceKind service) {
  ServiceSession* s = Session(service);
  return s && s->CanFindSentFile();
}

std::optional<UploadReceipt> ServiceHub::FindSentFile(UploadRequest request, ServiceKind service,
                                                      const std::string& albumName, int64_t sentAt) {
  const WorkScope work = BeginWork();
  ServiceSession* s = Session(service);
  if (!s || !accounts_.HasCurrent()) return std::nullopt;
  request.albumId = AlbumIdOf(albumName);
  return s->FindSentFile(request, sentAt);
}

size_t ServiceHub::MaxInFlight(ServiceKind service) {
  ServiceSession* s = Session(service);
  return s ? std::max<size_t>(1, s->MaxInFlight()) : 1;
}

void ServiceHub::SubmitToService(uint64_t ticket, UploadRequest request, ServiceKind service,
                                 const std::string& albumName) {
  const WorkScope work = BeginWork();
  ServiceSession* s = Session(service);
  if (!s || !accounts_.HasCurrent()) throw std::logic_error("no account is chosen");
  request.albumId = AlbumIdOf(albumName);
  s->Submit(ticket, request);
}

std::vector<std::pair<uint64_t, UploadReceipt>> ServiceHub::CollectFromService(ServiceKind service,
                                                                               bool flush) {
  const WorkScope work = BeginWork();
  ServiceSession* s = Session(service);
  if (!s) return {};
  return s->Collect(flush);
}

bool ServiceHub::CanAddToAlbum(ServiceKind service) {
  ServiceSession* s = Session(service);
  return s && s->CanAddToAlbum();
}

bool ServiceHub::AddToAlbum(const std::string& photoId, ServiceKind service, const std::string& albumName) {
  const WorkScope work = BeginWork();
  ServiceSession* s = Session(service);
  if (!s || !accounts_.HasCurrent()) return false;
  const std::string albumId = AlbumIdOf(albumName);
  if (albumId.empty()) return true;  // the default album holds every photo already
  const size_t logged = errorLog_.size();
  try {
    s->AddToAlbum(photoId, albumId);
    return true;
  } catch (const std::exception& e) {
    if (errorLog_.size() == logged) AddLogLine(service, "", e.what());
    return false;
  }
}

bool ServiceHub::CanCreateAlbum() {
  Account rec;
  accounts_.GetCurrent(rec);
  ServiceSession* s = Session(rec.service);
  return s && s->CanCreateAlbum();
}

std::string ServiceHub::CreateAlbum(const std::string& name) {
  const WorkScope work = BeginWork();
  Account rec;
  accounts_.GetCurrent(rec);
  ServiceSession* s = Session(rec.service);
  if (!s || !accounts_.HasCurrent()) throw std::logic_error("no account is chosen");
  const std::string line = s->CreateAlbum(name);
  rec.albums.push_back(line);
  accounts_.SetCurrent(rec);
  return std::string(AlbumLineName(line));
}

void ServiceHub::AbortTransfer() {
  aborted_.store(true);
  for (const ServiceKind s : kServiceKinds)
    if (ServiceSession* session = Session(s)) session->AbortTransfer();
}

void ServiceHub::ClearAbort() {
  aborted_.store(false);
  for (const ServiceKind s : kServiceKinds)
    if (ServiceSession* session = Session(s)) session->ClearAbort();
}

ServiceHub::WorkScope ServiceHub::BeginWork() {
  if (workDepth_.fetch_add(1) == 0) ClearAbort();
  return WorkScope(this);
}

std::string ServiceHub::AlbumLink(ServiceKind service) {
  const WorkScope work = BeginWork();
  ServiceSession* s = Session(service);
  return s ? s->AlbumLink() : std::string();
}

}  // namespace skylift
