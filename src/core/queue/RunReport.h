#pragma once
// The report of a run a script reads (skylift-cli upload --report FILE.json): one JSON object
// with the account, the album, the counts and each file's outcome.
//
//   {"service":"Flickr","account":"Mine","album":"Holidays","exit_code":1,
//    "uploaded":3,"already_uploaded":40,"failed":1,"not_sent":0,"sent_again_unconfirmed":0,
//    "aborted":false,
//    "files":[{"path":"/home/me/p/harbour.jpg","name":"harbour.jpg","outcome":"uploaded",
//              "reason":"","photo_id":"4711","url":""}, ...]}
//
// "outcome" is one of "uploaded", "already uploaded", "failed", "skipped" (FileStateName).
// Texts are UTF-8; a byte of a path that is not UTF-8 is written as "\udcXX" (XX the byte), the
// way Python's surrogateescape reads it back.
#include <string>

#include "queue/UploadView.h"

namespace skylift {

struct RunReportHead {
  std::string service;
  std::string account;
  std::string album;  // empty: the default album
  int exitCode = 0;
};

std::string RunReportJson(const RunReportHead& head, const UploadResult& result);
// A JSON string literal (with its quotes) of `text`.
std::string JsonString(const std::string& text);

}  // namespace skylift
