#pragma once
// The status bar's message panel. What it says is kept as the way to say it, so that a new
// language says it again (a run's summary, the files not queued); it may become a link (to the
// run's error log, to the list of files not queued), which Tab reaches and Enter opens.
// User-interface thread only.
#include <QObject>
#include <functional>
#include <string>
#include <vector>

#include "queue/NotQueued.h"

class QLabel;

namespace skylift::gui {

class StatusMessages : public QObject {
  Q_OBJECT
 public:
  enum class Link { None, ErrorLog, NotQueued };
  explicit StatusMessages(QLabel* panel);

  // A language key, said anew in each language; a text that is no key shows as it is.
  void Show(const std::string& text);
  // A text made anew in each language (a summary with its counts).
  void Show(std::function<std::string()> compose);
  // What is said now becomes a link, in the scheme's link colour (it follows a new scheme).
  void MakeLink(Link link);
  void Clear();
  // The language changed: said again, a link staying a link.
  void Redraw();
  Link CurrentLink() const { return link_; }

  // Named files the queue did not take: the panel says how many, as a link to the list.
  void ShowNotQueued(std::vector<NotQueuedFile> files);
  // The list with the reasons, in the current language, in a message dialog.
  void ShowNotQueuedList();

 signals:
  // The link was opened (a click, or Enter while the panel has the focus).
  void activated(Link link);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Draw();

  QLabel* panel_;
  std::function<std::string()> compose_;
  Link link_ = Link::None;
  std::vector<NotQueuedFile> notQueued_;
};

}  // namespace skylift::gui
