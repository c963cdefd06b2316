#pragma once
// Desktop notices through the freedesktop notification service (org.freedesktop.Notifications
// on the session bus). Calls are sent without waiting for the answer, so a slow or missing
// service never holds the window; without a session bus nothing is sent. A click on the
// notice's default action brings the window to the front.
#include <QDBusConnection>
#include <QObject>
#include <QString>

class QWidget;

namespace skylift::gui {

class Notifier : public QObject {
  Q_OBJECT
 public:
  // `window`: raised when the notice is clicked. `bus`: the session bus unless given.
  explicit Notifier(QWidget* window, QDBusConnection bus = QDBusConnection::sessionBus());

  // False when there is no bus to send on. A later notice replaces the one before.
  bool Notify(const QString& summary, const QString& body);
  uint LastId() const { return lastId_; }

 private slots:
  void ActionInvoked(uint id, const QString& key);

 private:
  QWidget* window_;
  QDBusConnection bus_;
  uint lastId_ = 0;
};

}  // namespace skylift::gui
