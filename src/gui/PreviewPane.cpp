#include "PreviewPane.h"

#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

namespace skylift::gui {

PreviewPane::PreviewPane(QWidget* parent) : QWidget(parent) {
  setObjectName("PreviewPane");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(6);
  picture_ = new QLabel(this);
  picture_->setObjectName("PreviewPicture");
  picture_->setAlignment(Qt::AlignCenter);
  picture_->setFixedSize(kPictureSide, kPictureSide);
  picture_->setWordWrap(true);
  name_ = new QLabel(this);
  name_->setObjectName("PreviewName");
  name_->setWordWrap(true);
  name_->setTextFormat(Qt::PlainText);
  name_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont bold = name_->font();
  bold.setBold(true);
  name_->setFont(bold);
  facts_ = new QLabel(this);
  facts_->setObjectName("PreviewFacts");
  facts_->setWordWrap(true);
  facts_->setTextFormat(Qt::PlainText);
  facts_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(picture_, 0, Qt::AlignHCenter);
  layout->addWidget(name_);
  layout->addWidget(facts_);
  details_ = new QVBoxLayout();
  details_->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(details_, 1);
  layout->addStretch(0);
  setMinimumWidth(kPictureSide + 16);
  setMaximumWidth(kPictureSide * 2);
}

void PreviewPane::ShowNothing(const QString& hint, bool showHint) {
  path_.clear();
  picture_->setAccessibleName(hint);
  picture_->setPixmap(QIcon(":/icons/photo.svg").pixmap(64, 64));
  name_->setText(showHint ? hint : QString());
  facts_->clear();
}

void PreviewPane::ShowFile(const QString& name, const QString& facts, const QString& path) {
  if (path != path_) picture_->setPixmap(QIcon(":/icons/photo.svg").pixmap(64, 64));
  path_ = path;
  picture_->setAccessibleName(name);
  name_->setText(name);
  facts_->setText(facts);
}

void PreviewPane::ShowPicture(const QPixmap& picture) { picture_->setPixmap(picture); }

void PreviewPane::ShowNoPicture(const QString& why) {
  picture_->setPixmap(QPixmap());
  picture_->setText(why);
}

}  // namespace skylift::gui
