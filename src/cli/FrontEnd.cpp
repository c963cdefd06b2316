#include "FrontEnd.h"

#include "session/UploadSession.h"

#include <cstdio>
#include <iostream>

#include "accounts/AccountEditor.h"
#include "app/TerminalText.h"
#include "net/HttpClient.h"
#include "settings/LanguageTables.h"
#include "text/StrUtil.h"

namespace skylift::cli {

void CliPrompts::BrowserPrompt(const std::string& text) {
  std::cerr << TerminalText(text, TerminalTextMode::Lines) << "\n";
  if (yes_) return;
  std::cerr << "[Enter] " << std::flush;
  std::string ignored;
  ReadLine(ignored);
}

std::string CliPrompts::AskCode(const std::string& text) {
  std::cerr << TerminalText(text, TerminalTextMode::Lines) << " " << std::flush;
  std::string code;
  if (!ReadLine(code)) return {};
  return Trim(code);
}

CliOpener::~CliOpener() {
  for (auto& t : fetches_) t.join();
}

bool CliOpener::Open(const std::string& url) {
  std::cerr << "Open this address in a web browser:\n  " << TerminalText(url) << "\n";
  if (fetch_) {
    // On a thread of its own: the redirect may lead back to a listener of this very process,
    // which answers only once the caller goes on to wait for it.
    fetches_.emplace_back([url] {
      try {
        HttpClient browser;
        HttpRequestOptions follow;
        follow.followRedirects = true;
        browser.Get(url, follow);
      } catch (const std::exception& e) {
        std::cerr << "(the page could not be fetched: " << e.what() << ")\n";
      }
    });
    return true;
  }
  if (!open_) return true;
  if (!xdg_.Open(url)) {
    const std::string problem = xdg_.LastProblem();
    std::cerr << "(" << (problem.empty() ? "could not start a browser" : TerminalText(problem))
              << ": open the address by hand)\n";
  }
  return true;
}

bool CliQuestions::ValidMode(const std::string& mode) {
  return mode == "skip" || mode == "replace" || mode == "both" || mode == "cancel" || mode == "ask";
}

QueueQuestions::ConflictReply CliQuestions::AskConflict(const std::string& newPath,
                                                        const std::string& queuedPath,
                                                        const std::string& newName) {
  if (mode_ == "skip") return {ConflictAnswer::Skip, true};
  if (mode_ == "replace") return {ConflictAnswer::Replace, true};
  if (mode_ == "both") return {ConflictAnswer::SaveBoth, true};
  if (mode_ == "cancel") return {ConflictAnswer::Cancel, true};
  if (!StdinIsTerminal()) return {ConflictAnswer::Skip, true};
  std::cerr << Lang("ALS_FILE_EXISTS") << "\n  " << TerminalText(queuedPath) << "\n  "
            << TerminalText(newPath) << "\n"
            << "  [r] " << Lang("ALS_COPY_AND_REPLACE") << "\n  [s] " << Lang("ALS_NCOPY") << "\n  [b] "
            << Lang("ALS_SAVE_AND_COPY") << " (" << TerminalText(newName) << ")\n  [c] "
            << Lang("ALS_FRM_CANCEL") << "\n  (R, S, B: " << Lang("ALS_APPLY_NEXT") << ") > " << std::flush;
  std::string answer;
  if (!ReadLine(answer) || answer.empty()) return {ConflictAnswer::Skip, false};
  const bool forNext = answer[0] >= 'A' && answer[0] <= 'Z';
  switch (answer[0] | 0x20) {
    case 'r':
      return {ConflictAnswer::Replace, forNext};
    case 'b':
      return {ConflictAnswer::SaveBoth, forNext};
    case 'c':
      return {ConflictAnswer::Cancel, false};
    default:
      return {ConflictAnswer::Skip, forNext};
  }
}

void CliAdding::ShowPath(const std::string& path) { line_.Show(path); }

void CliView::ShowStatus(StatusPanel panel, const std::string& text) {
  if (text.empty()) return;
  line_.Clear();
  // The state panel holds the run's state; on a terminal the progress line shows it well enough.
  if (panel == StatusPanel::State && line_.live()) return;
  std::cout << TerminalText(text) << "\n" << std::flush;
}

void CliView::ItemStarted(size_t runIndex, const QueueItem& item) {
  number_ = runIndex + 1;
  name_ = item.displayName;
  meter_.Start(0, TransferMeter::Clock::now());
  Redraw(0);
}

void CliView::SendingFile(size_t, int64_t bytes) { meter_.Start(bytes, TransferMeter::Clock::now()); }

void CliView::SetProgress(int64_t, int percent) { Redraw(percent); }

void CliView::Redraw(int percent) {
  if (!line_.live()) return;
  const TransferMeter::Reading r = meter_.Read(percent, TransferMeter::Clock::now());
  const std::string rate = TransferText(r);
  line_.Show("[" + std::to_string(number_) + "/" + std::to_string(total_) + "] " + name_ + "  " +
             std::to_string(percent) + "%  " + rate);
}

void CliView::ItemMarked(uint64_t itemId) {
  const int64_t index = queue_.IndexOfId(itemId);
  if (index >= 0) queue_.SetUploaded(static_cast<size_t>(index), true);
}

void CliView::ShowError(const std::string& text) {
  line_.Clear();
  // A message box's text: it may have several lines.
  std::cerr << TerminalText(text, TerminalTextMode::Lines) << "\n";
}

void CliView::AlbumSelected(const std::string& albumName) {
  line_.Clear();
  std::cout << Lang("ALS_TO_ALBUM") << ": "
            << (albumName.empty() ? Lang("ALS_DEFAULT") : TerminalText(albumName)) << "\n"
            << std::flush;  // the file loop starts now: whoever reads a pipe should know
}

std::optional<AccountForm> CliReLogin::Ask(const AccountForm& stored, const ConfirmOutcome* failure) {
  if (failure) std::cerr << TerminalText(failure->message, TerminalTextMode::Lines) << "\n";
  if (failure && (!stdinPassword_.empty() || tries_ >= 3)) return std::nullopt;
  ++tries_;
  AccountForm form = stored;
  std::string password = failure ? std::string() : stdinPassword_;
  if (password.empty() &&
      !ReadSecret(Lang("cap_password") + " (" + TerminalText(form.email) + "): ", password)) {
    std::cerr << "The account needs its password again: run on a terminal or give --password-stdin.\n";
    return std::nullopt;
  }
  form.password = password;
  return form;
}

}  // namespace skylift::cli
