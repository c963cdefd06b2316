#include "MessageDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "GuiText.h"
#include "Schemes.h"

namespace skylift::gui {
namespace {

const char* IconResource(MessageKind kind) {
  switch (kind) {
    case MessageKind::Question:
      return ":/icons/msg-question.svg";
    case MessageKind::Warning:
      return ":/icons/msg-warning.svg";
    case MessageKind::Information:
      return ":/icons/msg-information.svg";
    case MessageKind::Error:
      return ":/icons/msg-error.svg";
    default:
      return nullptr;
  }
}

// Button pictures by their number in the shared picture collection.
const char* ButtonPicture(int picture) {
  switch (picture) {
    case 4:
      return ":/icons/check.svg";  // confirm
    case 1:
      return ":/icons/close.svg";  // cancel / no
    case 5:
      return ":/icons/add-files.svg";
    case 15:
      return ":/icons/upload.svg";
    case 16:
      return ":/icons/abort.svg";
    case 26:
      return ":/icons/remove.svg";
    default:
      return nullptr;
  }
}

constexpr int kDesignWidth = 619;

}  // namespace

MessageDepth& MessageDepthCounter() {
  static MessageDepth depth;
  return depth;
}

MessageDialog::MessageDialog(const std::string& text, const std::string& caption, MessageKind kind,
                             MessagePreset preset, DefaultButton defaultButton, MessageCheckKind checkKind,
                             QWidget* parent)
    : QDialog(parent) {
  tag_ = MessageDepthCounter().Enter();
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setObjectName("VKMessage");

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* row = new QHBoxLayout;
  row->setSpacing(0);
  outer->addLayout(row, 1);

  // Icon panel (80 wide, the picture 54 x 54 at 10, 5).
  auto* iconPanel = new QWidget(this);
  iconPanel->setFixedWidth(80);
  auto* icon = new QLabel(iconPanel);
  icon->setObjectName("MessageIcon");
  icon->setGeometry(10, 5, 54, 54);
  icon->setAlignment(Qt::AlignCenter);
  if (const char* res = IconResource(kind)) icon->setPixmap(QIcon(res).pixmap(48, 48));
  icon->setAccessibleName(LC(std::string(DefaultCaptionKey(kind))));
  row->addWidget(iconPanel);

  // Text panel with 10-pixel margins above and below.
  text_ = new QLabel(LC(text), this);
  text_->setObjectName("MessageText");
  text_->setWordWrap(true);
  text_->setTextFormat(Qt::PlainText);  // names from outside (files, services) are no markup
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  text_->setContentsMargins(0, 10, 0, 10);
  row->addWidget(text_, 1);

  // Button column.
  const MessageButtons presets = MessageButtonPreset(preset);
  defaultIndex_ = DefaultButtonIndex(defaultButton, presets.size());
  if (!presets.empty()) {
    auto* column = new QWidget(this);
    auto* col = new QVBoxLayout(column);
    col->setContentsMargins(kMsgButtonLeft, kMsgButtonGap, 8, kMsgButtonGap);
    col->setSpacing(kMsgButtonGap);
    QFontMetrics fm(UiFont(0));
    int widest = 0;
    for (const auto& b : presets) widest = std::max(widest, fm.horizontalAdvance(LC(b.caption)));
    const int width = MessageButtonWidth(widest);
    for (size_t i = 0; i < presets.size(); ++i) {
      auto* button = new QPushButton(LM(presets[i].caption), column);
      button->setObjectName(QString("MessageBut%1").arg(i));
      button->setFixedSize(width, kMsgButtonHeight);
      button->setAutoDefault(false);
      if (!presets[i].hint.empty()) button->setToolTip(LC(presets[i].hint));
      if (const char* pic = ButtonPicture(presets[i].picture)) button->setIcon(QIcon(pic));
      const int result = presets[i].modalResult;
      connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
      button->installEventFilter(this);
      col->addWidget(button);
      buttons_.push_back(button);
    }
    col->addStretch(1);
    column->setFixedWidth(MessageButtonColumnWidth(width));
    row->addWidget(column);
    buttonsBottom_ = MessageButtonsBottom(presets.size());
  }

  const MessageCheckBox box = MessageCheckBoxFor(checkKind);
  if (box.visible && !box.caption.empty()) {
    auto* bottom = new QWidget(this);
    bottom->setFixedHeight(38);
    auto* bl = new QHBoxLayout(bottom);
    bl->setContentsMargins(8, 0, 8, 0);
    check_ = new QCheckBox(LM(box.caption), bottom);
    check_->setChecked(box.checked);
    if (!box.hint.empty()) check_->setToolTip(LC(box.hint));
    check_->installEventFilter(this);
    bl->addWidget(check_);
    outer->addWidget(bottom);
  }

  setWindowTitle(LC(MessageCaption(caption, kind)));
  ApplyUiFonts(this);

  // Only the innermost of nested message dialogs comes to the front.
  zOrder_ = new QTimer(this);
  zOrder_->setInterval(500);
  connect(zOrder_, &QTimer::timeout, this, [this] {
    if (MessageDepthCounter().IsInnermost(tag_)) raise();
  });
  if (!buttons_.empty()) buttons_[static_cast<size_t>(defaultIndex_)]->setFocus();
}

MessageDialog::~MessageDialog() { MessageDepthCounter().Leave(); }

bool MessageDialog::Checked() const { return check_ && check_->isEnabled() && check_->isChecked(); }

QPushButton* MessageDialog::Button(int index) const {
  return index >= 0 && index < static_cast<int>(buttons_.size()) ? buttons_[static_cast<size_t>(index)]
                                                                 : nullptr;
}

bool MessageDialog::eventFilter(QObject* watched, QEvent* event) {
  // The dialog sees Enter and Escape before the focused button or check box does.
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      done(MessageKeyResult(MessageKey::Enter));
      return true;
    }
    if (key->key() == Qt::Key_Escape) {
      done(MessageKeyResult(MessageKey::Escape));
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void MessageDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    done(MessageKeyResult(MessageKey::Enter));
    return;
  }
  if (event->key() == Qt::Key_Escape) {
    done(MessageKeyResult(MessageKey::Escape));
    return;
  }
  QDialog::keyPressEvent(event);
}

void MessageDialog::closeEvent(QCloseEvent* event) {
  setResult(MessageKeyResult(MessageKey::Close));
  QDialog::closeEvent(event);
}

void MessageDialog::showEvent(QShowEvent* event) {
  // Width: the design width, at most four fifths of the screen; height: the text or the button
  // column, whichever needs more.
  const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  const int screenWidth = screen ? screen->availableGeometry().width() : 1280;
  const int width = std::min(kDesignWidth, static_cast<int>(0.8 * screenWidth));
  const int textWidth = width - 80 - (buttons_.empty() ? 0 : buttons_.front()->parentWidget()->width()) - 8;
  const int textBottom = text_->heightForWidth(std::max(textWidth, 100));
  const int middle = MessageMiddleHeight(buttonsBottom_, textBottom);
  const int bottom = check_ ? 38 : 0;
  setFixedSize(width, middle + bottom);
  if (parentWidget()) move(parentWidget()->window()->geometry().center() - rect().center());
  zOrder_->start();
  QDialog::showEvent(event);
}

int ShowMessage(const std::string& text, const std::string& caption, MessageKind kind, MessagePreset preset,
                DefaultButton defaultButton, MessageCheckKind checkKind, bool* checked, QWidget* parent) {
  if (!parent) parent = QApplication::activeWindow();
  MessageDialog dialog(text, caption, kind, preset, defaultButton, checkKind, parent);
  dialog.raise();
  const int result = dialog.exec();
  if (checked) *checked = dialog.Checked();
  return result;
}

void ShowError(const std::string& text, QWidget* parent) {
  ShowMessage(text, kAppTitle, MessageKind::Error, MessagePreset::Ok, DefaultButton::First,
              MessageCheckKind::None, nullptr, parent);
}

void ShowLines(const std::string& text, MessageKind kind, QWidget* parent) {
  if (!parent) parent = QApplication::activeWindow();
  MessageDialog dialog(text, kAppTitle, kind, MessagePreset::Ok, DefaultButton::First, MessageCheckKind::None,
                       parent);
  dialog.TextLabel()->setText(QString::fromStdString(text));
  dialog.raise();
  dialog.exec();
}

void ShowInformation(const std::string& text, QWidget* parent) {
  ShowMessage(text, kAppTitle, MessageKind::Information, MessagePreset::Ok, DefaultButton::First,
              MessageCheckKind::None, nullptr, parent);
}

}  // namespace skylift::gui
