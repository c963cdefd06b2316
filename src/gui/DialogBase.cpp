#include "DialogBase.h"

#include <algorithm>

namespace skylift::gui {
namespace {
std::vector<DialogBase*>& List() {
  static std::vector<DialogBase*> list;
  return list;
}
}  // namespace

DialogBase::DialogBase(QWidget* parent) : QDialog(parent) {
  List().push_back(this);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

DialogBase::~DialogBase() {
  auto& list = List();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

const std::vector<DialogBase*>& DialogBase::FormList() { return List(); }

void DialogBase::RefreshAll() {
  // A dialog's ApplyLanguage may not make or free dialogs; copy anyway so the walk is safe.
  const std::vector<DialogBase*> copy = List();
  for (DialogBase* d : copy) d->RefreshLanguage();
}

}  // namespace skylift::gui
