#pragma once
// The Immich part of the account properties dialog: the server's address, the API key, the
// warning that plain http sends the key in the clear (shown as soon as such an address is
// typed, before the key goes anywhere), and "Test", which reads the user and the key's
// permissions on a worker (core TestImmichKey) and says plainly what is missing.
// User-interface thread only.
#include <QWidget>
#include <memory>
#include <string>

#include "net/AbortSignal.h"
#include "net/HttpClient.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace skylift::gui {

class ImmichAccountFields : public QWidget {
  Q_OBJECT
 public:
  ImmichAccountFields(const std::string& server, const std::string& key, QWidget* parent);
  // A test under way is abandoned: its requests end at once and its answer is dropped.
  ~ImmichAccountFields() override;
  void ApplyLanguage();
  // The network settings a test uses (the configured CA file, time-outs).
  void SetHttpOptions(const HttpClientOptions& http) { http_ = http; }

  std::string Server() const;
  std::string Key() const;
  bool Testing() const { return abort_ != nullptr; }
  void SetBusy(bool busy);

  QLineEdit* ServerEdit() const { return server_; }
  QLineEdit* KeyEdit() const { return key_; }
  QPushButton* TestButton() const { return test_; }
  QLabel* WarningLabel() const { return warning_; }
  QLabel* ResultLabel() const { return result_; }

 signals:
  void testFinished(bool ok, const QString& message);

 private:
  void UpdateWarning();
  void StartTest();
  void TestEnded(bool ok, const QString& message);

  HttpClientOptions http_;
  std::shared_ptr<AbortSignal> abort_;  // of the test under way
  QLabel* serverLabel_ = nullptr;
  QLineEdit* server_ = nullptr;
  QLabel* warning_ = nullptr;
  QLabel* keyLabel_ = nullptr;
  QLineEdit* key_ = nullptr;
  QPushButton* test_ = nullptr;
  QLabel* result_ = nullptr;
};

}  // namespace skylift::gui
