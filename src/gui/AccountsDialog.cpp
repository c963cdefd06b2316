#include "AccountsDialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "GuiText.h"
#include "Icons.h"
#include "MessageDialog.h"
#include "text/SafeFormat.h"
#include "accounts/AccountEditor.h"
#include "Schemes.h"

namespace skylift::gui {
namespace {

void SetRow(QTreeWidgetItem* item, const Account& rec,
            const std::function<std::string(ServiceKind)>& titles) {
  item->setText(0, Q(rec.name));
  item->setText(1, Q(titles ? titles(rec.service) : std::string(ServiceName(rec.service))));
  item->setIcon(1, QIcon(ServiceIconPath(rec.service)));
}

}  // namespace

AccountsDialog::AccountsDialog(Roads roads, QWidget* parent) : DialogBase(parent), roads_(std::move(roads)) {
  setObjectName("fmAccnts");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  list_ = new QTreeWidget(this);
  list_->setColumnCount(2);
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setUniformRowHeights(true);
  // Reached by Tab as well: the keyboard chooses the account to edit or delete here.
  list_->setFocusPolicy(Qt::StrongFocus);
  list_->header()->setSectionsClickable(false);
  list_->header()->setSectionsMovable(false);
  list_->header()->setStretchLastSection(true);
  list_->setColumnWidth(0, 200);
  layout->addWidget(list_, 1);

  auto* buttons = new QHBoxLayout;
  new_ = new QPushButton(QIcon(":/icons/new-account.svg"), QString(), this);
  delete_ = new QPushButton(QIcon(":/icons/remove.svg"), QString(), this);
  edit_ = new QPushButton(QIcon(":/icons/edit.svg"), QString(), this);
  close_ = new QPushButton(QIcon(":/icons/close.svg"), QString(), this);
  for (QPushButton* b : {new_, delete_, edit_}) {
    b->setMinimumSize(125, 30);
    buttons->addWidget(b);
  }
  buttons->addStretch(1);
  close_->setMinimumSize(133, 30);
  buttons->addWidget(close_);
  layout->addLayout(buttons);
  delete_->setEnabled(false);

  connect(new_, &QPushButton::clicked, this, [this] {
    if (roads_.newAccount) roads_.newAccount();
  });
  connect(edit_, &QPushButton::clicked, this, [this] {
    const int row = SelectedRow();
    if (row >= 0 && roads_.editAccount) roads_.editAccount(row);
  });
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] {
    const int row = hubBusy_ ? -1 : SelectedRow();
    if (row >= 0 && roads_.editAccount) roads_.editAccount(row);
  });
  connect(delete_, &QPushButton::clicked, this, [this] {
    const int row = SelectedRow();
    if (row < 0 || !roads_.deleteAccount) return;
    // The account's log-in goes with it: asked first.
    const std::string name = S(list_->topLevelItem(row)->text(0));
    if (ShowMessage(SafeFormat(Lang("ALS_DELETE_ACCOUNT_Q"), {name}), kAppTitle, MessageKind::Question,
                    MessagePreset::YesNo, DefaultButton::Second, MessageCheckKind::None, nullptr,
                    this) == kMrYes)
      roads_.deleteAccount(row);
  });
  connect(close_, &QPushButton::clicked, this, &QDialog::reject);
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });

  ApplyLanguage();
  ApplyUiFonts(this);
  resize(586, 299);
}

void AccountsDialog::ApplyLanguage() {
  setWindowTitle(LC("ALS_MANAGE_ACCNTS"));
  list_->setHeaderLabels({LC("ALS_USER_NAME"), LC("ALS_SERVICE")});
  list_->setAccessibleName(LC("ALS_ACCOUNTS_LIST"));
  const std::pair<QPushButton*, const char*> captions[] = {
      {new_, "ALS_NEW"}, {edit_, "ALS_EDIT"}, {delete_, "ALS_DELETE"}, {close_, "ALS_FRM_CLOSE"}};
  for (const auto& [b, key] : captions) {
    b->setText(LM(key));
    b->setToolTip(LC(key));
    b->setAccessibleName(LC(key));
  }
}

void AccountsDialog::Fill(const AccountList& list) {
  list_->clear();
  for (int i = 0; i < list.Count(); ++i) {
    auto* item = new QTreeWidgetItem(list_);
    SetRow(item, list.At(i), serviceTitles);
  }
  if (QTreeWidgetItem* item = list_->topLevelItem(InitialAccountRow(list))) {
    item->setSelected(true);
    list_->setCurrentItem(item);
  }
  UpdateButtons();
}

void AccountsDialog::UpdateEntry(int index, const Account& rec) {
  if (QTreeWidgetItem* item = list_->topLevelItem(index)) SetRow(item, rec, serviceTitles);
}

int AccountsDialog::SelectedRow() const {
  int row = -1;
  for (QTreeWidgetItem* item : list_->selectedItems()) {
    const int r = list_->indexOfTopLevelItem(item);
    if (row < 0 || r < row) row = r;
  }
  return row;
}

void AccountsDialog::UpdateButtons() {
  const bool any = SelectedRow() >= 0 && !hubBusy_;
  delete_->setEnabled(any);
  edit_->setEnabled(any);
  new_->setEnabled(!hubBusy_);
}

void AccountsDialog::SetHubBusy(bool busy) {
  hubBusy_ = busy;
  if (busy)
    setCursor(Qt::BusyCursor);
  else
    unsetCursor();
  UpdateButtons();
}

void AccountsDialog::showEvent(QShowEvent* event) {
  DialogBase::showEvent(event);
  list_->clearSelection();
  if (QTreeWidgetItem* item = list_->topLevelItem(initialRow_ >= 0 ? initialRow_ : 0)) {
    item->setSelected(true);
    list_->setCurrentItem(item);
    list_->scrollToItem(item);
  }
  UpdateButtons();
}

}  // namespace skylift::gui
