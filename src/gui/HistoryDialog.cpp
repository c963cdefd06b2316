#include "HistoryDialog.h"

#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "GuiText.h"
#include "Icons.h"
#include "Schemes.h"
#include "app/SerialWorker.h"
#include "queue/FileQueue.h"
#include "record/UploadRecord.h"

namespace skylift::gui {

HistoryDialog::HistoryDialog(std::shared_ptr<UploadRecord> record, std::vector<AccountChoice> accounts,
                             QWidget* parent)
    : DialogBase(parent),
      record_(std::move(record)),
      accounts_(std::move(accounts)),
      worker_(std::make_unique<SerialWorker>()) {
  setObjectName("UploadHistory");
  auto* layout = new QVBoxLayout(this);
  auto* filters = new QHBoxLayout;
  accountLabel_ = new QLabel(this);
  account_ = new QComboBox(this);
  account_->setMinimumWidth(200);
  accountLabel_->setBuddy(account_);
  folderLabel_ = new QLabel(this);
  folder_ = new QLineEdit(this);
  folder_->setClearButtonEnabled(true);
  folderLabel_->setBuddy(folder_);
  browse_ = new QPushButton(QIcon(":/icons/add-folder.svg"), QString(), this);
  filters->addWidget(accountLabel_);
  filters->addWidget(account_);
  filters->addSpacing(8);
  filters->addWidget(folderLabel_);
  filters->addWidget(folder_, 1);
  filters->addWidget(browse_);
  layout->addLayout(filters);
  list_ = new QTreeWidget(this);
  list_->setColumnCount(6);
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->header()->setStretchLastSection(true);
  list_->setColumnWidth(0, 200);
  list_->setColumnWidth(1, 130);
  list_->setColumnWidth(2, 150);
  list_->setColumnWidth(3, 130);
  list_->setColumnWidth(4, 200);
  layout->addWidget(list_, 1);
  auto* bottom = new QHBoxLayout;
  count_ = new QLabel(this);
  close_ = new QPushButton(QIcon(":/icons/close.svg"), QString(), this);
  bottom->addWidget(count_, 1);
  bottom->addWidget(close_);
  layout->addLayout(bottom);
  close_->setDefault(true);
  connect(close_, &QPushButton::clicked, this, &QDialog::accept);
  connect(account_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { Refresh(); });
  connect(folder_, &QLineEdit::editingFinished, this, [this] { Refresh(); });
  connect(browse_, &QPushButton::clicked, this, [this] {
    const QString dir = QFileDialog::getExistingDirectory(this, L("ALS_SELECT_DIR"), folder_->text(),
                                                          QFileDialog::ShowDirsOnly);
    if (dir.isEmpty()) return;
    folder_->setText(dir);
    Refresh();
  });
  resize(1120, 520);
  ApplyLanguage();
  ApplyUiFonts(this);
  Refresh();
}

// The query under way ends first; its result, posted to a dialog that is gone, is dropped.
HistoryDialog::~HistoryDialog() { worker_.reset(); }

void HistoryDialog::ApplyLanguage() {
  setWindowTitle(LC("ALS_UPLOAD_HISTORY"));
  accountLabel_->setText(LC("ALS_ACCOUNT"));
  folderLabel_->setText(LC("IMP_FOLDER_NAME"));
  folder_->setPlaceholderText(L("ALS_ALL_FOLDERS"));
  account_->setAccessibleName(accountLabel_->text());
  folder_->setAccessibleName(folderLabel_->text());
  browse_->setToolTip(LC("ALS_SELECT_DIR"));
  browse_->setAccessibleName(browse_->toolTip());
  close_->setText(LC("ALS_FRM_CLOSE"));
  list_->setHeaderLabels({L("ALS_FILE_NAME"), L("ALS_UPLOADED_ON"), L("ALS_ACCOUNT"), L("ALS_TO_ALBUM"),
                          L("IMP_FOLDER_NAME"), L("ALS_PHOTO_ADDRESS")});
  list_->setAccessibleName(LC("ALS_UPLOAD_HISTORY"));
  const int chosen = account_->currentIndex();
  const QSignalBlocker quiet(account_);
  account_->clear();
  account_->addItem(L("ALS_ALL_ACCOUNTS"));
  for (const AccountChoice& a : accounts_)
    account_->addItem(QIcon(ServiceIconPath(static_cast<ServiceKind>(a.key.service))), Q(a.name));
  account_->setCurrentIndex(std::max(chosen, 0));
}

void HistoryDialog::Refresh() {
  HistoryFilter filter;
  const int a = account_->currentIndex() - 1;
  if (a >= 0 && a < static_cast<int>(accounts_.size())) {
    filter.service = accounts_[static_cast<size_t>(a)].key.service;
    filter.userId = accounts_[static_cast<size_t>(a)].key.userId;
  }
  filter.folder = S(folder_->text().trimmed());
  filter.limit = kRowsShown + 1;  // one more: whether there were more to show
  const uint64_t round = ++round_;
  count_->setText(L("ALS_READING"));
  if (!record_) {
    Show({}, round);
    return;
  }
  // A large record takes a moment: read on a worker, shown when it is in, dropped when the
  // filters changed meanwhile.
  worker_->Post([this, record = record_, filter, round] {
    std::vector<UploadEntry> entries;
    try {
      entries = record->History(filter);
    } catch (const std::exception&) {
      entries.clear();  // the record could not be read now: nothing to show
    }
    QMetaObject::invokeMethod(
        this, [this, entries = std::move(entries), round] { Show(entries, round); }, Qt::QueuedConnection);
  });
}

void HistoryDialog::Show(const std::vector<UploadEntry>& entries, uint64_t round) {
  if (round != round_) return;
  list_->clear();
  const size_t shown = std::min(entries.size(), kRowsShown);
  QList<QTreeWidgetItem*> rows;
  rows.reserve(static_cast<qsizetype>(shown));
  for (size_t i = 0; i < shown; ++i) {
    const UploadEntry& e = entries[i];
    auto* row = new QTreeWidgetItem;
    row->setText(0, Q(ExtractFileName(e.file.path)));
    row->setToolTip(0, Q(e.file.path));
    row->setIcon(0, QIcon(e.origin == UploadOrigin::Sent ? ":/icons/state-uploaded.svg"
                                                         : ":/icons/state-already.svg"));
    row->setText(1, QLocale().toString(QDateTime::fromSecsSinceEpoch(e.uploadedAt), QLocale::ShortFormat));
    QString account = Q(e.account.userId);
    for (const AccountChoice& a : accounts_)
      if (a.key == e.account) account = Q(a.name);
    row->setText(2, account);
    row->setIcon(2, QIcon(ServiceIconPath(static_cast<ServiceKind>(e.account.service))));
    row->setText(3, Q(e.album.name.empty() ? Lang("ALS_DEFAULT") : e.album.name));
    row->setText(4, Q(ExtractFileDir(e.file.path)));
    row->setText(5, Q(e.photoUrl));
    row->setToolTip(5, Q(e.photoUrl));
    rows.push_back(row);
  }
  list_->addTopLevelItems(rows);
  // Columns as wide as what they hold, the address taking the rest.
  for (int c = 0; c < 5; ++c) list_->resizeColumnToContents(c);
  QString count = L("ALS_UPLOADS_SHOWN") + ": " + QString::number(shown);
  if (entries.size() > kRowsShown) count += " (" + L("ALS_NEWEST_ONLY") + ")";
  count_->setText(count);
  emit refreshed();
}

}  // namespace skylift::gui
