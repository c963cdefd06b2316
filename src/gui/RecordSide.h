#pragma once
// The window's side of the upload record: the record opened on a worker once the accounts are
// read (checking a large file takes a moment) and handed to the runs, the read-only "Upload
// history", and the offer at start to go on with a run that a crash or a kill left unfinished
// (core's RunResume). Part of the main window; every call on the user-interface thread.
#include <QObject>
#include <memory>
#include <string>

#include "session/RunResume.h"

namespace skylift {
class SerialWorker;
}  // namespace skylift

namespace skylift::gui {

class MainWindow;

class RecordSide : public QObject {
  Q_OBJECT
 public:
  // `path`: the record's file; "": none (nothing looked up, remembered or offered).
  RecordSide(MainWindow& window, std::string path);
  ~RecordSide() override;

  // Null until the record is open (and when there is none).
  UploadRecord* Record() const { return record_.get(); }
  std::shared_ptr<UploadRecord> SharedRecord() const { return record_; }
  bool Opened() const { return opened_; }
  void ShowHistory();

  // The question put for an unfinished run.
  static std::string Question(const ResumeOffer& offer);

 signals:
  // The record is open and the offer to go on with an unfinished run, if any, was answered.
  void ready();

 private:
  void Open();
  void Opened(std::shared_ptr<UploadRecord> record, std::optional<ResumeOffer> offer,
              const std::string& message);
  void Offer(const ResumeOffer& offer);
  void Continue(const std::shared_ptr<ResumeStart>& start);

  MainWindow& w_;
  std::string path_;
  std::shared_ptr<UploadRecord> record_;
  std::unique_ptr<SerialWorker> worker_;
  bool opened_ = false;
};

}  // namespace skylift::gui
