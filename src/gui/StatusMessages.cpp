#include "StatusMessages.h"

#include <QKeyEvent>
#include <QLabel>

#include "GuiText.h"
#include "MessageDialog.h"
#include "text/SafeFormat.h"

namespace skylift::gui {

StatusMessages::StatusMessages(QLabel* panel) : QObject(panel), panel_(panel) {
  panel_->installEventFilter(this);
  connect(panel_, &QLabel::linkActivated, this, [this] {
    if (link_ != Link::None) emit activated(link_);
  });
  connect(this, &StatusMessages::activated, this, [this](Link link) {
    if (link == Link::NotQueued) ShowNotQueuedList();
  });
  Draw();
}

void StatusMessages::Show(const std::string& text) {
  Show(std::function<std::string()>([text] { return Lang(text); }));
}

void StatusMessages::Show(std::function<std::string()> compose) {
  compose_ = std::move(compose);
  link_ = Link::None;
  Draw();
}

void StatusMessages::MakeLink(Link link) {
  link_ = link;
  Draw();
}

void StatusMessages::Clear() {
  compose_ = nullptr;
  link_ = Link::None;
  Draw();
}

void StatusMessages::Redraw() { Draw(); }

void StatusMessages::ShowNotQueued(std::vector<NotQueuedFile> files) {
  const auto count = static_cast<int64_t>(files.size());
  notQueued_ = std::move(files);
  Show(std::function<std::string()>([count] { return SafeFormat(Lang("ALS_NOT_QUEUED"), {count}); }));
  MakeLink(Link::NotQueued);
}

void StatusMessages::ShowNotQueuedList() {
  if (notQueued_.empty()) return;
  ShowLines(Lang("ALS_NOT_QUEUED_LIST") + "\n\n" + NotQueuedList(notQueued_), MessageKind::Warning,
            panel_->window());
}

void StatusMessages::Draw() {
  const QString text = compose_ ? Q(compose_()) : QString();
  if (link_ == Link::None || text.isEmpty()) {
    // A plain text takes no focus: the keyboard goes on to the next control that does.
    if (panel_->hasFocus())
      for (QWidget* next = panel_->nextInFocusChain(); next && next != panel_;
           next = next->nextInFocusChain())
        if ((next->focusPolicy() & Qt::TabFocus) && next->isEnabled() && next->isVisible()) {
          next->setFocus(Qt::TabFocusReason);
          break;
        }
    panel_->setTextFormat(Qt::PlainText);
    panel_->setTextInteractionFlags(Qt::NoTextInteraction);
    panel_->setFocusPolicy(Qt::NoFocus);
    panel_->setText(text);
  } else {
    panel_->setTextFormat(Qt::RichText);
    // Reached by Tab and opened by Enter, as well as by a click.
    panel_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    panel_->setFocusPolicy(Qt::StrongFocus);
    panel_->setText(QString("<a href=\"log\" style=\"color:%1; text-decoration: underline;\">%2</a>")
                        .arg(panel_->palette().color(QPalette::Link).name(), text.toHtmlEscaped()));
  }
  panel_->setAccessibleName(text);
}

bool StatusMessages::eventFilter(QObject* watched, QEvent* event) {
  // A new colour scheme: the link takes its link colour.
  if (watched == panel_ && event->type() == QEvent::PaletteChange && link_ != Link::None) Draw();
  if (watched == panel_ && event->type() == QEvent::KeyPress && link_ != Link::None) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
      emit activated(link_);
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace skylift::gui
