#include "ui/MainWindowController.h"

#include <algorithm>
#include <filesystem>

#include "accounts/AccountEditor.h"
#include "queue/FileQueue.h"
#include "accounts/AccountSettings.h"
#include "settings/SettingsStore.h"
#include "settings/LanguageTables.h"
#include "text/StrUtil.h"

namespace skylift {
MainWindowController::MainWindowController(AccountList& accounts, FileQueue& queue, MainWindowView& view,
                                           std::shared_ptr<SettingsBackend> settings)
    : accounts_(accounts), queue_(queue), view_(view), settings_(std::move(settings)) {
  auto reg = settings_ ? std::make_unique<SettingsStore>(settings_) : std::make_unique<SettingsStore>();
  stayOnTop_ = reg->GetStayOnTop();
}

void MainWindowController::StoreSettings() {
  auto reg = settings_ ? std::make_unique<SettingsStore>(settings_) : std::make_unique<SettingsStore>();
  reg->SetLastService(ServiceNumber(serviceKind_));
  reg->SetStayOnTop(stayOnTop_);
  reg->SetLastAccountName(accounts_.HasCurrent() ? accounts_.At(accounts_.CurrentIndex()).name : "");
}

void MainWindowController::FillAccounts() {
  accountEntries_ =
      serviceTitles ? AccountSelectorEntries(accounts_, serviceTitles) : AccountSelectorEntries(accounts_);
  if (accountRow_ >= static_cast<int>(accountEntries_.size())) accountRow_ = -1;
  view_.ShowAccounts(accountEntries_, accountRow_);
}

bool MainWindowController::NewAccountSelected() const {
  return !accountEntries_.empty() && accountRow_ == static_cast<int>(accountEntries_.size()) - 1;
}

void MainWindowController::SelectLastAccount() {
  auto reg = settings_ ? std::make_unique<SettingsStore>(settings_) : std::make_unique<SettingsStore>();
  const int index = LastUsedAccount(accounts_, *reg);
  if (index >= 0) {
    accountRow_ = index;
    view_.ShowAccounts(accountEntries_, accountRow_);
    accounts_.SetCurrentIndex(index);
    SetServiceKind(accounts_.At(index).service);
    marksFor_ = CurrentAccountKey();
    queue_.UncheckAllFiles();
    view_.MarksCleared();
  } else {
    accountRow_ = static_cast<int>(accountEntries_.size()) - 1;
    view_.ShowAccounts(accountEntries_, accountRow_);
    view_.SetAccountsPicture(ServiceKind::None);
  }
  FillAlbums();
}

void MainWindowController::AccountPicked(int row, const NewAccountRoad& newAccount) {
  if (row < 0 || row >= static_cast<int>(accountEntries_.size())) return;
  const int before = accountRow_;
  accountRow_ = row;
  if (NewAccountSelected()) {
    // The road refills the selector and selects the new account itself (SelectAccountByName).
    if (!newAccount || !newAccount()) {
      // Cancelled: the account shown before is the one a run uses, with its marks and album.
      if (before >= 0 && before < static_cast<int>(accountEntries_.size())) accountRow_ = before;
      view_.ShowAccounts(accountEntries_, accountRow_);
      return;
    }
  } else {
    accounts_.SetCurrentIndex(row);
  }
  if (accounts_.HasCurrent() && !NewAccountSelected())
    SetServiceKind(accounts_.At(accounts_.CurrentIndex()).service);
  else
    SetServiceKind(serviceKind_);
  FollowCurrentAccount();
}

void MainWindowController::SelectAccountByName(const std::string& name) {
  const int index = accounts_.IndexOf(name);
  if (index < 0) return;
  accounts_.SetCurrentIndex(index);
  accountRow_ = index;
  view_.ShowAccounts(accountEntries_, accountRow_);
  SetServiceKind(accounts_.At(index).service);
  FollowCurrentAccount();
}

bool MainWindowController::CheckNewAccountEntry(const NewAccountRoad& newAccount, bool* albumChoiceNeeded) {
  if (albumChoiceNeeded) *albumChoiceNeeded = false;
  if (!NewAccountSelected()) return false;
  const bool made = newAccount && newAccount();
  if (made && albumEntries_.size() > 1) {
    if (albumChoiceNeeded) *albumChoiceNeeded = true;
    view_.DropDownAlbums();
  }
  return true;
}

void MainWindowController::SetServiceKind(ServiceKind kind) {
  serviceKind_ = kind;
  view_.SetAccountsPicture(NewAccountSelected() ? ServiceKind::None : kind);
  FillAlbums();
}

void MainWindowController::MakeAlbumEntries(bool withNames) {
  albumEntries_.clear();
  const bool account = withNames && accounts_.HasCurrent();
  if (account)
    for (const auto& line : accounts_.At(accounts_.CurrentIndex()).albums)
      albumEntries_.emplace_back(AlbumLineName(line));
  defaultAlbumRow_ = static_cast<int>(albumEntries_.size());
  albumEntries_.push_back(Lang("ALS_DEFAULT"));
  newAlbumRow_ = -1;
  if (account && canCreateAlbum && canCreateAlbum()) {
    newAlbumRow_ = static_cast<int>(albumEntries_.size());
    albumEntries_.push_back(Lang("ALS_NEW_ALBUM"));
  }
}

void MainWindowController::FillAlbums() {
  const bool account = !NewAccountSelected() && accounts_.HasCurrent();
  MakeAlbumEntries(account);
  SelectAlbum(account ? accounts_.DefaultAlbumName() : std::string());
}

void MainWindowController::SelectAlbum(const std::string& name) {
  // Only album names are searched: the default and new-album entries come after them.
  int row = defaultAlbumRow_;
  for (int i = 0; i < defaultAlbumRow_; ++i)
    if (SameText(albumEntries_[static_cast<size_t>(i)], name)) {
      row = i;
      break;
    }
  ShowAlbumEntries(row);
}

void MainWindowController::LanguageChanged() {
  // The album selected may not be the account's remembered one (a run chose the default when
  // the name was gone): it stays, and the albums keep their rows.
  const int row = albumRow_;
  FillAccounts();
  FillAlbums();
  if (row >= 0 && row < static_cast<int>(albumEntries_.size())) ShowAlbumEntries(row);
}

void MainWindowController::AlbumPicked(int row) {
  if (row < 0 || row >= static_cast<int>(albumEntries_.size())) return;
  if (IsNewAlbumRow(row)) {
    ShowAlbumEntries(albumRow_);
    return;
  }
  albumRow_ = row;
  if (accounts_.HasCurrent() && !NewAccountSelected()) accounts_.SetDefaultAlbum(SelectedAlbumName());
}

void MainWindowController::AlbumsRefreshed() {
  std::string chosen;
  if (AlbumChosen())
    chosen = albumRow_ < defaultAlbumRow_ ? albumEntries_[albumRow_] : "";
  else if (accounts_.HasCurrent())
    chosen = accounts_.DefaultAlbumName();
  MakeAlbumEntries(true);
  SelectAlbum(chosen);
}

void MainWindowController::AccountsChanged() {
  if (accounts_.HasCurrent()) SetServiceKind(accounts_.At(accounts_.CurrentIndex()).service);
  FollowCurrentAccount();
}

void MainWindowController::AccountCreated() {
  FillAccounts();
  if (accounts_.HasCurrent()) SelectAccountByName(accounts_.At(accounts_.CurrentIndex()).name);
}

void MainWindowController::AccountEdited() {
  if (!accounts_.HasCurrent()) return;
  const int index = accounts_.CurrentIndex();
  // The entry of the edited account only; the other entries and the selection stay.
  accountEntries_ =
      serviceTitles ? AccountSelectorEntries(accounts_, serviceTitles) : AccountSelectorEntries(accounts_);
  accountRow_ = index;
  view_.ShowAccounts(accountEntries_, accountRow_);
  SetServiceKind(accounts_.At(index).service);
  FollowCurrentAccount();
}

void MainWindowController::AccountDeleted() {
  FillAccounts();
  if (accounts_.HasCurrent()) {
    SelectAccountByName(accounts_.At(accounts_.CurrentIndex()).name);
  } else {
    accountRow_ = static_cast<int>(accountEntries_.size()) - 1;
    view_.ShowAccounts(accountEntries_, accountRow_);
    SetServiceKind(serviceKind_);
  }
  FollowCurrentAccount();
}

void MainWindowController::AlbumsRefreshedToDefault() {
  AlbumsRefreshed();
  ShowAlbumEntries(defaultAlbumRow_);
}

std::string MainWindowController::SelectedAlbumName() const {
  if (albumRow_ < 0 || albumRow_ >= static_cast<int>(albumEntries_.size()) || IsNewAlbumRow(albumRow_))
    return {};
  return albumEntries_[albumRow_];
}

void MainWindowController::SetStayOnTop(bool on) {
  stayOnTop_ = on;
  view_.ApplyStayOnTop(on);
}

void MainWindowController::BeforeHelp() {
  if (stayOnTop_) SetStayOnTop(false);
}

std::string MainWindowController::CurrentAccountKey() const {
  if (NewAccountSelected() || !accounts_.HasCurrent()) return {};
  const Account& a = accounts_.At(accounts_.CurrentIndex());
  return std::to_string(ServiceNumber(a.service)) + "\n" + a.name;
}

void MainWindowController::FollowCurrentAccount() {
  const std::string now = CurrentAccountKey();
  if (now == marksFor_) return;
  marksFor_ = now;
  queue_.UncheckAllFiles();
  view_.MarksCleared();
}

void MainWindowController::ShowAlbumEntries(int selected) {
  albumRow_ = selected;
  view_.ShowAlbums(albumEntries_, selected);
}

bool AskBeforeClosing(const FileQueue& queue) {
  return std::any_of(queue.Items().begin(), queue.Items().end(),
                     [](const QueueItem& i) { return !i.uploaded; });
}

std::string HelpFilePath(const std::string& dataDir) {
  const std::filesystem::path page = std::filesystem::path(dataDir) / "help" / "english" / "sky-lift.html";
  std::error_code ec;
  return std::filesystem::is_regular_file(page, ec) ? page.string() : std::string();
}

WindowSize FitToMonitor(WindowSize window, WindowSize monitor) {
  if (window.height > monitor.height) window.height = monitor.height - 200;
  if (window.width > monitor.width) window.width = monitor.width - 200;
  return window;
}

HintPlace DropHintPlace(int listLeft, int listTop, int listWidth, int listHeight, int hintWidth,
                        int hintHeight) {
  auto centre = [](int start, int length, int size) {
    return static_cast<int>(start + length / 2.0 - size / 2.0);
  };
  return {centre(listLeft, listWidth, hintWidth), centre(listTop, listHeight, hintHeight)};
}

}  // namespace skylift
