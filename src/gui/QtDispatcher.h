#pragma once
// Core's dispatcher over Qt's event loop: posted calls run as queued calls on the owner object's
// thread, and are dropped with the object.
#include <QObject>
#include <QThread>

#include "session/Dispatcher.h"

namespace skylift::gui {

class QtDispatcher : public Dispatcher {
 public:
  explicit QtDispatcher(QObject* owner) : owner_(owner) {}
  void Post(std::function<void()> call) override {
    QMetaObject::invokeMethod(owner_, std::move(call), Qt::QueuedConnection);
  }
  bool OnOwnerThread() const override { return QThread::currentThread() == owner_->thread(); }

 private:
  QObject* owner_;
};

}  // namespace skylift::gui
