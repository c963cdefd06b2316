#include "Notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QWidget>
#include <utility>

namespace skylift::gui {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

}  // namespace

Notifier::Notifier(QWidget* window, QDBusConnection bus) : window_(window), bus_(std::move(bus)) {
  if (bus_.isConnected())
    bus_.connect(kService, kPath, kInterface, "ActionInvoked", this, SLOT(ActionInvoked(uint, QString)));
}

bool Notifier::Notify(const QString& summary, const QString& body) {
  if (!bus_.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
  QVariantMap hints;
  hints.insert("desktop-entry", QString("skylift"));
  hints.insert("urgency", QVariant::fromValue(uchar(1)));
  // Servers that read markup in the body would take a file's "<" for a tag.
  call << QString("Skylift") << lastId_ << QString("skylift") << summary << body.toHtmlEscaped()
       << QStringList{"default", summary} << hints << int(-1);
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    const QDBusPendingReply<uint> reply = *w;
    if (reply.isValid()) lastId_ = reply.value();
    w->deleteLater();
  });
  return true;
}

void Notifier::ActionInvoked(uint id, const QString& key) {
  if (id != lastId_ || key != "default" || !window_) return;
  if (window_->isMinimized()) window_->showNormal();
  window_->raise();
  window_->activateWindow();
}

}  // namespace skylift::gui
