#include "ConflictDialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMimeDatabase>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "GuiText.h"
#include "Schemes.h"
#include "imaging/Thumbnail.h"

namespace skylift::gui {
namespace {

QImage ToImage(const std::optional<RgbaBitmap>& bmp) {
  if (!bmp || bmp->width <= 0 || bmp->height <= 0) return {};
  QImage img(bmp->pixels.data(), bmp->width, bmp->height, bmp->width * 4, QImage::Format_RGBA8888);
  return img.copy();  // own the pixels; the bitmap goes with the worker
}

QToolButton* BigButton(QWidget* parent, int height) {
  auto* b = new QToolButton(parent);
  b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  b->setIconSize(QSize(48, 48));
  b->setMinimumHeight(height);
  b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return b;
}

QString FileLine(const std::string& path) {
  return Q(ExtractFileName(path)) + " (" + Q(ExtractFileDir(path)) + ")";
}

}  // namespace

QIcon FileIcon(const std::string& path) {
  const QMimeType type = QMimeDatabase().mimeTypeForFile(Q(path));
  QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
  return icon.isNull() ? QIcon(":/icons/add-files.svg") : icon;
}

ConflictDialog::ConflictDialog(const std::string& newFile, const std::string& oldFile,
                               const std::string& newName, QWidget* parent)
    : DialogBase(parent), newFile_(newFile), oldFile_(oldFile), newName_(newName) {
  setObjectName("fmCopyQuestion");
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  caption_ = new QLabel(this);
  notes_ = new QLabel(this);
  notes_->setWordWrap(true);
  layout->addWidget(caption_);
  layout->addWidget(notes_);
  copy_ = BigButton(this, 100);
  notCopy_ = BigButton(this, 100);
  saveBoth_ = BigButton(this, 56);
  copy_->setIcon(FileIcon(newFile_));
  notCopy_->setIcon(FileIcon(oldFile_));
  copy_->setObjectName("gbtnCopy");
  notCopy_->setObjectName("gbtnNotCopy");
  saveBoth_->setObjectName("gbtnSaveAndCopy");
  layout->addWidget(copy_);
  layout->addWidget(notCopy_);
  layout->addWidget(saveBoth_);
  auto* bottom = new QGridLayout;
  applyNext_ = new QCheckBox(this);
  skip_ = new QPushButton(this);
  cancel_ = new QPushButton(this);
  skip_->setMinimumSize(157, 30);
  cancel_->setMinimumSize(157, 30);
  bottom->addWidget(applyNext_, 0, 0, Qt::AlignLeft | Qt::AlignTop);
  bottom->addWidget(skip_, 0, 1);
  bottom->addWidget(cancel_, 1, 1);
  bottom->setColumnStretch(0, 1);
  layout->addLayout(bottom);

  connect(copy_, &QToolButton::clicked, this, [this] { Answered(ConflictAnswer::Replace); });
  connect(notCopy_, &QToolButton::clicked, this, [this] { Answered(ConflictAnswer::NotCopy); });
  connect(saveBoth_, &QToolButton::clicked, this, [this] { Answered(ConflictAnswer::SaveBoth); });
  connect(skip_, &QPushButton::clicked, this, [this] { Answered(ConflictAnswer::Skip); });
  connect(cancel_, &QPushButton::clicked, this, [this] { Answered(ConflictAnswer::Cancel); });

  ApplyLanguage();
  ApplyUiFonts(this);
  QFont big = caption_->font();
  big.setPointSizeF(std::max(big.pointSizeF(), 1.0) * 1.2);
  for (QWidget* w : std::initializer_list<QWidget*>{caption_, copy_, notCopy_, saveBoth_}) w->setFont(big);
  setMinimumWidth(567);
}

ConflictDialog::~ConflictDialog() {
  // The worker posts its result to this dialog; it must be done before the dialog goes.
  if (thumbs_.joinable()) thumbs_.join();
}

void ConflictDialog::ApplyLanguage() {
  setWindowTitle(L("IMP_FILE_COPYING"));
  caption_->setText(L("ALS_FILE_EXISTS"));
  notes_->setText(L("ALS_SELECT_FILE_SAVE"));
  applyNext_->setText(LM("ALS_APPLY_NEXT"));
  skip_->setText(LM("IMP_SKIP"));
  skip_->setAccessibleName(LC("IMP_SKIP"));
  cancel_->setText(LM("ALS_MESSAGE_BUTTON_CANCEL"));
  cancel_->setAccessibleName(LC("ALS_MESSAGE_BUTTON_CANCEL"));
  SetNotes();
}

void ConflictDialog::SetNotes() {
  // Each big button says what it does and, for a screen reader too, which file it stands for.
  const struct {
    QToolButton* button;
    const char* caption;
    QString note;
    QString file;
  } buttons[] = {
      {copy_, "ALS_COPY_AND_REPLACE", L("ALS_COPY_NOTE") + ":\n" + FileLine(newFile_), FileLine(newFile_)},
      {notCopy_, "ALS_NCOPY", L("ALS_NCOPY_NOTE") + ":\n" + FileLine(oldFile_), FileLine(oldFile_)},
      {saveBoth_, "ALS_SAVE_AND_COPY", L("ALS_SAVE_AND_COPY_NOTE") + ": " + Q(newName_), Q(newName_)},
  };
  for (const auto& b : buttons) {
    b.button->setText(LM(b.caption) + "\n" + Literal(b.note));
    b.button->setAccessibleName(LC(b.caption) + ": " + b.file);
    b.button->setAccessibleDescription(b.note);
  }
}

bool ConflictDialog::ApplyForNext() const { return applyNext_->isChecked(); }

void ConflictDialog::Answered(ConflictAnswer answer) {
  answer_ = answer;
  accept();
}

void ConflictDialog::showEvent(QShowEvent* event) {
  DialogBase::showEvent(event);
  if (thumbs_.joinable()) return;
  thumbs_ = std::thread([this, newFile = newFile_, oldFile = oldFile_] {
    const QImage newThumb = ToImage(MakeThumbnail(newFile));
    const QImage oldThumb = ToImage(MakeThumbnail(oldFile));
    // Queued: runs on the user-interface thread, or never when the dialog is gone by then.
    QMetaObject::invokeMethod(
        this, [this, newThumb, oldThumb] { ThumbsMade(newThumb, oldThumb); }, Qt::QueuedConnection);
  });
}

void ConflictDialog::ThumbsMade(const QImage& newThumb, const QImage& oldThumb) {
  if (!newThumb.isNull()) copy_->setIcon(QIcon(QPixmap::fromImage(newThumb)));
  if (!oldThumb.isNull()) notCopy_->setIcon(QIcon(QPixmap::fromImage(oldThumb)));
  thumbsArrived_ = true;
  emit thumbsReady();
}

}  // namespace skylift::gui
