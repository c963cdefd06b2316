#pragma once
// The accounts dialog: the stored accounts with their services; New, Edit and Delete go to the
// window, which owns the account list and the roads after them (refill, refresh). The window
// makes it once and shows it modally from its menu. User-interface thread only.
#include <functional>

#include "DialogBase.h"
#include "accounts/AccountList.h"

class QPushButton;
class QTreeWidget;

namespace skylift::gui {

class AccountsDialog : public DialogBase {
  Q_OBJECT
 public:
  struct Roads {
    std::function<void()> newAccount;
    std::function<void(int index)> editAccount;
    std::function<void(int index)> deleteAccount;
  };
  AccountsDialog(Roads roads, QWidget* parent);
  void ApplyLanguage() override;
  // How the service column names each service (ServiceHub::ServiceTitle); unset: its own name.
  std::function<std::string(ServiceKind)> serviceTitles;

  // One row per account, in the list's order (the row is the account's index).
  void Fill(const AccountList& list);
  // The row of an edited account, in place.
  void UpdateEntry(int index, const Account& rec);
  // The row to select when shown (the current account's, else the first).
  void SetInitialRow(int row) { initialRow_ = row; }
  // The first selected row, -1 for none.
  int SelectedRow() const;
  // While the window's hub worker is busy (a refresh after the last dialog) the list must not
  // change under it: New, Edit and Delete wait.
  void SetHubBusy(bool busy);

  QTreeWidget* List() const { return list_; }
  QPushButton* NewButton() const { return new_; }
  QPushButton* EditButton() const { return edit_; }
  QPushButton* DeleteButton() const { return delete_; }
  QPushButton* CloseButton() const { return close_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void UpdateButtons();

  Roads roads_;
  int initialRow_ = -1;
  bool hubBusy_ = false;
  QTreeWidget* list_ = nullptr;
  QPushButton* new_ = nullptr;
  QPushButton* edit_ = nullptr;
  QPushButton* delete_ = nullptr;
  QPushButton* close_ = nullptr;
};

}  // namespace skylift::gui
