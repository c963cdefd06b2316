#pragma once
// The options dialog: the size pictures are reduced to, stay-on-top, the language and the colour
// scheme, and what travels with the photos (PhotoOptionsBox). It lives for the whole run and its
// size boxes are the live size choices (core SizeChoice): Cancel stores nothing, yet the boxes
// keep what was chosen. Immich accounts have a size box of their own (originals by default). The
// language and the scheme are the window's to apply and store after OK. User-interface thread
// only.
#include "DialogBase.h"
#include "accounts/AccountList.h"
#include "settings/SizeChoice.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace skylift::gui {

class PhotoOptionsBox;

class OptionsDialog : public DialogBase {
  Q_OBJECT
 public:
  explicit OptionsDialog(QWidget* parent = nullptr);
  void ApplyLanguage() override;

  // At start: the stored choice.
  void LoadChoice();
  SizeChoice& Choice() { return choice_; }
  int32_t GetFileSize() const { return choice_.GetFileSize(); }
  // The size a run of an account of this service sends.
  int32_t GetFileSize(ServiceKind service) const {
    return service == ServiceKind::Immich ? immichChoice_.GetFileSize() : choice_.GetFileSize();
  }

  bool StayOnTopBox() const;
  void SetStayOnTopBox(bool on);

  // The language files there are ("name=path" lines) and the choice shown when the dialog opens.
  void SetLanguages(const std::vector<std::string>& languages);
  void SetLanguageAndScheme(const std::string& language, int scheme);
  std::string ChosenLanguage() const;
  int ChosenScheme() const;

  QComboBox* SizeBox() const { return size_; }
  QComboBox* ImmichSizeBox() const { return immichSize_; }
  QComboBox* LanguageBox() const { return language_; }
  QComboBox* SchemeBox() const { return scheme_; }
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }
  PhotoOptionsBox* PhotoBox() const { return photo_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void ShowChoice();
  static void Show(const SizeChoice& choice, QComboBox* box);

  SizeChoice choice_;
  SizeChoice immichChoice_;
  QLabel* sizeLabel_ = nullptr;
  QComboBox* size_ = nullptr;
  QLabel* immichSizeLabel_ = nullptr;
  QComboBox* immichSize_ = nullptr;
  QCheckBox* onTop_ = nullptr;
  PhotoOptionsBox* photo_ = nullptr;
  QLabel* languageLabel_ = nullptr;
  QComboBox* language_ = nullptr;
  QLabel* schemeLabel_ = nullptr;
  QComboBox* scheme_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace skylift::gui
