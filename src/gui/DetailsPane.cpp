#include "DetailsPane.h"

#include <algorithm>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableView>
#include <QVBoxLayout>

#include "GuiText.h"
#include "QueueModel.h"
#include "app/SerialWorker.h"
#include "metadata/MetadataReader.h"
#include "queue/DetailsEdit.h"
#include "queue/PhotoDetails.h"
#include "settings/SettingsStore.h"

namespace skylift::gui {
namespace {

// The privacy box's entries, in this order.
constexpr Privacy kPrivacies[] = {Privacy::AccountDefault, Privacy::Public, Privacy::Private,
                                  Privacy::Friends,        Privacy::Family, Privacy::FriendsAndFamily};
constexpr const char* kPrivacyKeys[] = {"ALS_PRIVACY_DEFAULT", "ALS_PRIVACY_PUBLIC",
                                        "ALS_PRIVACY_PRIVATE", "ALS_PRIVACY_FRIENDS",
                                        "ALS_PRIVACY_FAMILY",  "ALS_PRIVACY_FRIENDS_FAMILY"};

int PrivacyIndex(Privacy p) {
  for (int i = 0; i < 6; ++i)
    if (kPrivacies[i] == p) return i;
  return 0;
}

}  // namespace

DetailsPane::DetailsPane(FileQueue& queue, QTableView* list, QWidget* parent)
    : QWidget(parent), queue_(queue), list_(list), reader_(std::make_unique<SerialWorker>()) {
  setObjectName("DetailsPane");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  heading_ = new QLabel(this);
  QFont bold = heading_->font();
  bold.setBold(true);
  heading_->setFont(bold);
  empty_ = new QLabel(this);
  empty_->setWordWrap(true);
  fields_ = new QWidget(this);
  auto* fl = new QVBoxLayout(fields_);
  fl->setContentsMargins(0, 0, 0, 0);
  titleLabel_ = new QLabel(fields_);
  title_ = new QLineEdit(fields_);
  title_->setObjectName("DetailsTitle");
  descriptionLabel_ = new QLabel(fields_);
  description_ = new QPlainTextEdit(fields_);
  description_->setObjectName("DetailsDescription");
  description_->setTabChangesFocus(true);
  description_->setMaximumHeight(90);
  tagsLabel_ = new QLabel(fields_);
  tags_ = new QLineEdit(fields_);
  tags_->setObjectName("DetailsTags");
  privacyLabel_ = new QLabel(fields_);
  privacy_ = new QComboBox(fields_);
  privacy_->setObjectName("DetailsPrivacy");
  titleLabel_->setBuddy(title_);
  descriptionLabel_->setBuddy(description_);
  tagsLabel_->setBuddy(tags_);
  privacyLabel_->setBuddy(privacy_);
  for (QWidget* w : std::initializer_list<QWidget*>{titleLabel_, title_, descriptionLabel_, description_,
                                                    tagsLabel_, tags_, privacyLabel_, privacy_})
    fl->addWidget(w);
  layout->addWidget(heading_);
  layout->addWidget(empty_);
  layout->addWidget(fields_);
  layout->addStretch(1);
  setMinimumWidth(220);

  // Every change typed lands on the files shown at once, so that nothing is lost when the
  // selection moves on.
  connect(title_, &QLineEdit::textEdited, this,
          [this](const QString& t) { EditDetail(queue_, ids_, DetailField::Title, S(t)); });
  connect(description_, &QPlainTextEdit::textChanged, this, [this] {
    if (!filling_) EditDetail(queue_, ids_, DetailField::Description, S(description_->toPlainText()));
  });
  connect(tags_, &QLineEdit::textEdited, this,
          [this](const QString& t) { EditDetail(queue_, ids_, DetailField::Tags, S(t)); });
  connect(privacy_, qOverload<int>(&QComboBox::activated), this, [this](int i) {
    if (i >= 0 && i < 6) EditPrivacy(queue_, ids_, kPrivacies[i]);
  });

  ApplyLanguage();
  ShowSelected();
}

DetailsPane::~DetailsPane() {
  generation_.fetch_add(1);
  reader_.reset();  // a reading under way ends before the pane goes
}

void DetailsPane::ApplyLanguage() {
  heading_->setText(LC("ALS_DETAILS"));
  empty_->setText(L("ALS_DETAILS_NONE"));
  titleLabel_->setText(LC("ALS_DETAILS_TITLE"));
  descriptionLabel_->setText(LC("ALS_DETAILS_DESCRIPTION"));
  tagsLabel_->setText(LC("ALS_DETAILS_TAGS"));
  privacyLabel_->setText(LC("ALS_DETAILS_PRIVACY"));
  title_->setAccessibleName(titleLabel_->text());
  description_->setAccessibleName(descriptionLabel_->text());
  tags_->setAccessibleName(tagsLabel_->text());
  privacy_->setAccessibleName(privacyLabel_->text());
  const int current = privacy_->currentIndex();
  privacy_->clear();
  for (const char* key : kPrivacyKeys) privacy_->addItem(L(key));
  privacy_->setCurrentIndex(current < 0 ? 0 : current);
  Fill();
}

void DetailsPane::ShowSelected() {
  std::vector<uint64_t> ids;
  for (const QModelIndex& row : list_->selectionModel()->selectedRows())
    ids.push_back(row.data(QueueModel::kItemIdRole).toULongLong());
  std::sort(ids.begin(), ids.end());  // queue order
  ids.erase(std::remove(ids.begin(), ids.end(), uint64_t{0}), ids.end());
  if (ids == ids_ && shown_) return;  // the queue grew, the selection stayed
  ids_ = std::move(ids);
  shown_ = true;
  Fill();
}

void DetailsPane::Fill() {
  const ShownDetails d = DetailsOf(queue_, ids_);
  empty_->setVisible(d.count == 0);
  fields_->setVisible(d.count > 0);
  filling_ = true;
  title_->setText(Q(d.title.value));
  description_->setPlainText(Q(d.description.value));
  tags_->setText(Q(d.tags.value));
  privacy_->setCurrentIndex(d.privacyDiffers ? -1 : PrivacyIndex(d.privacy));
  filling_ = false;
  const QString several = L("ALS_DETAILS_SEVERAL");
  generation_.fetch_add(1);  // what is still being read for an earlier selection is dropped
  ownShown_ = false;
  SetHints(d.title.differs ? several : QString(), d.description.differs ? several : QString(),
           d.tags.differs ? several : QString());
  if (d.count == 1) ReadOwnValues(d.path, d.fileName);
}

void DetailsPane::SetHints(const QString& title, const QString& description, const QString& tags) {
  title_->setPlaceholderText(title);
  description_->setPlaceholderText(description);
  tags_->setPlaceholderText(tags.isEmpty() ? L("ALS_DETAILS_TAGS_HINT") : tags);
}

void DetailsPane::ReadOwnValues(const std::string& path, const std::string& fileName) {
  const uint64_t generation = generation_.load();
  reader_->Post([this, generation, path, fileName] {
    if (generation_.load() != generation) return;  // the selection moved on meanwhile
    // What goes when a field is left empty: the photo's own value, as the run would make it.
    SettingsStore settings;
    const PhotoFields own = DescribePhoto(ReadPhotoMetadata(path), fileName, {}, LoadPhotoOptions(settings));
    const QString title = Q(own.title), description = Q(own.description), tags = Q(TagListText(own.tags));
    QMetaObject::invokeMethod(
        this,
        [this, generation, title, description, tags] { ShowOwnValues(generation, title, description, tags); },
        Qt::QueuedConnection);
  });
}

void DetailsPane::ShowOwnValues(uint64_t generation, const QString& title, const QString& description,
                                const QString& tags) {
  if (generation != generation_.load()) return;
  SetHints(title, description, tags);
  ownShown_ = true;
}

}  // namespace skylift::gui
