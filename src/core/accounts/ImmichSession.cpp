#include "accounts/ImmichSession.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "app/AtomicFile.h"
#include "services/immich/ImmichChecksums.h"
#include "services/immich/ImmichClient.h"
#include "settings/LanguageTables.h"
#include "text/StrUtil.h"

namespace skylift {
namespace {

using Clock = std::chrono::system_clock;

std::string Extension(const std::string& name) {
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return name.substr(dot);
}

bool IsJpegFile(const std::string& path) {
  unsigned char head[3] = {};
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  const size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  return n == 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

// The name the server keeps: the queued file's. A converted copy is a JPEG whatever the queued
// file was, and Immich tells a file's kind by its name, so its name then ends in ".jpg".
std::string NameToSend(const UploadRequest& r) {
  if (SendsSource(r) || !IsJpegFile(r.path)) return r.fileName;
  const std::string ext = LowerCase(Extension(r.fileName));
  if (ext == ".jpg" || ext == ".jpeg" || ext == ".jpe") return r.fileName;
  return r.fileName.substr(0, r.fileName.size() - ext.size()) + ".jpg";
}

std::string AlbumLine(const ImmichAlbum& a) { return a.name + "=" + a.id; }

// What the server answered about one checksum.
struct Known {
  enum class State { OnServer, Absent, InTrash } state = State::Absent;
  std::string assetId;
};

// What one answer of the bulk check says of its checksum.
Known KnownFromCheck(const ImmichCheckResult& r) {
  Known k;
  k.state = !r.onServer ? Known::State::Absent : r.inTrash ? Known::State::InTrash : Known::State::OnServer;
  k.assetId = r.assetId;
  return k;
}

class ImmichSession : public ServiceSession {
 public:
  explicit ImmichSession(ImmichSessionOptions options)
      : options_(std::move(options)), signal_(std::make_shared<AbortSignal>()) {
    options_.workers = std::clamp<size_t>(options_.workers, 1, 8);
  }
  ~ImmichSession() override {
    StopWorkers();
    std::string ignored;
    if (checksums_) checksums_->Save(ignored);
  }

  ServiceKind Kind() const override { return ServiceKind::Immich; }

  void UseAccountFile(const std::string& accountFile) override {
    checksumFile_ = accountFile.empty() ? std::string() : ImmichChecksumStorePath(accountFile);
    checksums_.reset();
  }

  void SetCredentials(const Account& rec) override {
    if (rec.server == server_ && rec.password == key_) return;
    StopWorkers();
    server_ = rec.server;
    key_ = rec.password;
    client_.reset();
    user_.reset();
    albums_.clear();
    std::lock_guard lock(knownMutex_);
    known_.clear();
    sourceSums_.clear();
  }

  bool CheckSession() override { return VerifyKey(); }

  bool Login() override {
    if (!VerifyKey()) return false;
    albums_ = LoadAlbums();
    return true;
  }

  void CollectSession(Account& rec) override {
    rec.server = client_ ? client_->address().baseUrl : server_;
    rec.password = key_;
    if (user_) {
      rec.sessionId = user_->id;
      rec.userName = user_->name.empty() ? user_->email : user_->name;
      rec.email = user_->email;
    }
    rec.albums = albums_;
  }

  std::vector<std::string> LoadAlbums() override {
    std::vector<std::string> lines;
    for (const ImmichAlbum& a : Client().Albums()) lines.push_back(AlbumLine(a));
    return lines;
  }

  UploadReceipt Upload(const UploadRequest& request) override {
    UploadReceipt receipt = Send(Client(), request, true);
    if (!request.albumId.empty() && receipt.stored) {
      const std::vector<ImmichAddResult> added = Client().AddToAlbum(request.albumId, {receipt.photoId});
      if (added.empty() || !added.front().inAlbum)
        throw NotAddedToAlbumError(
            "Adding the file to the album failed: " + (added.empty() ? "no answer" : added.front().error),
            receipt.photoId);
    }
    return receipt;
  }

  bool CanAddToAlbum() const override { return true; }
  void AddToAlbum(const std::string& photoId, const std::string& albumId) override {
    const std::vector<ImmichAddResult> added = Client().AddToAlbum(albumId, {photoId});
    if (added.empty() || !added.front().inAlbum)
      throw std::runtime_error("Adding the file to the album failed: " +
                               (added.empty() ? "no answer" : added.front().error));
  }

  bool CanCreateAlbum() const override { return true; }
  std::string CreateAlbum(const std::string& name) override {
    const ImmichAlbum a = Client().CreateAlbum(name);
    albums_.push_back(AlbumLine(a));
    return AlbumLine(a);
  }

  std::vector<std::optional<UploadReceipt>> FindKnownFiles(
      const std::vector<std::string>& sourcePaths) override {
    std::vector<std::optional<UploadReceipt>> out(sourcePaths.size());
    if (sourcePaths.empty()) return out;
    ImmichClient& client = Client();
    std::vector<std::string> errors;
    const std::vector<std::string> sums = Checksums().OfAll(sourcePaths, options_.workers, &errors);
    std::vector<ImmichCheckItem> items;
    for (size_t i = 0; i < sourcePaths.size(); ++i)
      if (!sums[i].empty()) items.push_back({std::to_string(i), sums[i]});
    SaveChecksums();
    const std::vector<ImmichCheckResult> results = client.CheckFiles(items);
    std::lock_guard lock(knownMutex_);
    for (size_t k = 0; k < results.size(); ++k) {
      const size_t i = std::stoul(items[k].id);
      const Known known = KnownFromCheck(results[k]);
      known_[sums[i]] = known;
      sourceSums_[sourcePaths[i]] = sums[i];
      if (known.state == Known::State::OnServer) out[i] = Duplicate(known.assetId);
    }
    return out;
  }

  // A file whose answer never came (the connection broke off, the process died) is asked for
  // by the checksums of what was sent and of the queued file, never from what this session
  // learnt before: that may be older than the upload.
  bool CanFindSentFile() const override { return true; }
  std::optional<UploadReceipt> FindSentFile(const UploadRequest& request, int64_t /*sentAt*/) override {
    const std::string source = request.sourcePath.empty() ? request.path : request.sourcePath;
    const bool original = SendsSource(request);
    // The queued file's bytes (through the descriptor that was checked, where the run gives one).
    std::vector<std::string> sums{Checksums().Of(original ? request.path : source)};
    // A converted copy is made again the same way: the server may hold that copy's bytes.
    if (!original) sums.push_back(ImmichChecksum(request.path));
    SaveChecksums();
    std::vector<ImmichCheckItem> items;
    for (size_t i = 0; i < sums.size(); ++i) items.push_back({std::to_string(i), sums[i]});
    const std::vector<ImmichCheckResult> results = Client().CheckFiles(items);
    std::optional<UploadReceipt> found;
    std::lock_guard lock(knownMutex_);
    for (size_t i = 0; i < results.size() && i < sums.size(); ++i) {
      const Known known = KnownFromCheck(results[i]);
      known_[sums[i]] = known;
      if (!found && known.state == Known::State::OnServer) found = StoredAs(known.assetId);
    }
    sourceSums_[source] = sums.front();
    return found;
  }

  size_t MaxInFlight() const override { return options_.workers; }

  void Submit(uint64_t ticket, const UploadRequest& request) override {
    Client();  // a bad address or key fails here, on the caller's thread
    std::lock_guard lock(queueMutex_);
    if (workers_.empty()) StartWorkersLocked();
    const int64_t size = FileSize(request.path);
    jobs_.push_back(Job{ticket, request, size});
    flightBytes_ += size;
    ++inFlight_;
    queueChanged_.notify_all();
  }

  std::vector<std::pair<uint64_t, UploadReceipt>> Collect(bool flush) override {
    std::vector<Done> done;
    {
      std::unique_lock lock(queueMutex_);
      for (;;) {
        if (inFlight_ == 0 || (flush ? finished_.size() == inFlight_ : !finished_.empty())) break;
        queueChanged_.wait_for(lock, std::chrono::milliseconds(200));
        ReportProgress();
      }
      done = std::move(finished_);
      finished_.clear();
      inFlight_ -= done.size();
      for (const Done& d : done) {
        flightBytes_ -= d.bytes;
        doneBytes_ -= d.bytes;
      }
    }
    AddDoneToAlbums(done);
    std::vector<std::pair<uint64_t, UploadReceipt>> out;
    for (Done& d : done) {
      if (!d.receipt.stored && !d.receipt.error.empty() && OnError) OnError("", d.receipt.error);
      out.emplace_back(d.ticket, std::move(d.receipt));
    }
    return out;
  }

  void AbortTransfer() override { signal_->Abort(); }
  void ClearAbort() override { signal_->Clear(); }

 private:
  struct Job {
    uint64_t ticket = 0;
    UploadRequest request;
    int64_t bytes = 0;
  };
  struct Done {
    uint64_t ticket;
    std::string albumId;
    std::string fileName;
    int64_t bytes;
    UploadReceipt receipt;
  };

  std::unique_ptr<ImmichClient> MakeClient() const {
    auto c = std::make_unique<ImmichClient>(server_, key_, options_.http, options_.retry);
    c->http().SetAbortSignal(signal_);
    return c;
  }

  ImmichClient& Client() {
    if (!client_) {
      client_ = MakeClient();
      client_->http().OnWorkBegin = [this](HttpWorkMode mode, int64_t total) {
        if (mode == HttpWorkMode::Write) sendTotal_ = total;
      };
      client_->http().OnWork = [this](HttpWorkMode mode, int64_t count) {
        if (mode == HttpWorkMode::Write && sendTotal_ > 0 && OnProgress)
          OnProgress(static_cast<int>(std::min<int64_t>(100, count * 100 / sendTotal_)));
      };
    }
    return *client_;
  }

  ImmichChecksums& Checksums() {
    std::lock_guard lock(checksumsMutex_);
    if (!checksums_) checksums_ = std::make_unique<ImmichChecksums>(checksumFile_);
    return *checksums_;
  }

  void SaveChecksums() {
    std::string ignored;  // a cache: a store that cannot be written costs the next run a reading
    Checksums().Save(ignored);
  }

  // The key is checked with the user and its permissions; what it lacks goes to the log.
  bool VerifyKey() {
    ImmichKeyCheck check;
    try {
      check = Client().CheckKey();
    } catch (const ImmichError& e) {
      if (e.kind() != ImmichError::Kind::KeyRefused && e.kind() != ImmichError::Kind::PermissionMissing)
        throw;
      if (OnError) OnError("", e.what());
      return false;
    }
    user_ = check.user;
    if (!check.Complete()) {
      std::string names;
      for (const std::string& p : check.missing) names += (names.empty() ? "" : ", ") + p;
      if (OnError) OnError("", Lang("ALS_IMMICH_KEY_LACKS") + " " + names);
      return false;
    }
    return true;
  }

  static UploadReceipt Duplicate(const std::string& assetId) {
    UploadReceipt r;
    r.stored = true;
    r.alreadyThere = true;
    r.photoId = assetId;
    return r;
  }

  std::optional<Known> KnownOf(const std::string& sha1) {
    std::lock_guard lock(knownMutex_);
    const auto it = known_.find(sha1);
    if (it == known_.end()) return std::nullopt;
    return it->second;
  }

  // One file on `client`: nothing is sent of a file the server holds already.
  UploadReceipt Send(ImmichClient& client, const UploadRequest& request, bool callerThread) {
    const std::string source = request.sourcePath.empty() ? request.path : request.sourcePath;
    const bool original = SendsSource(request);
    // A converted copy whose original the run found on the server is that original.
    if (!original) {
      std::string sourceSum;
      {
        std::lock_guard lock(knownMutex_);
        const auto it = sourceSums_.find(source);
        if (it != sourceSums_.end()) sourceSum = it->second;
      }
      if (const auto k = sourceSum.empty() ? std::nullopt : KnownOf(sourceSum);
          k && k->state == Known::State::OnServer)
        return Duplicate(k->assetId);
    }
    const std::string sha1 = original ? Checksums().Of(request.path) : ImmichChecksum(request.path);
    std::optional<Known> known = KnownOf(sha1);
    if (!known) {
      const std::vector<ImmichCheckResult> r = client.CheckFiles({{"0", sha1}});
      known = r.empty() ? Known{} : KnownFromCheck(r.front());
    }
    if (known->state == Known::State::OnServer) return Duplicate(known->assetId);
    if (known->state == Known::State::InTrash)
      throw std::runtime_error(request.fileName +
                               ": the server holds this file in its trash; restore it there, or empty "
                               "the trash, and upload it again");
    ImmichUploadFile file;
    file.path = request.path;
    file.name = NameToSend(request);
    file.sha1Hex = sha1;
    file.sidecarPath = request.fields.sidecarPath;
    if (request.fields.capturedAt != 0) file.capturedAt = Clock::from_time_t(request.fields.capturedAt);
    const ImmichUploadResult result = client.Upload(file);
    {
      // A second copy of the same bytes later in the queue is that asset.
      std::lock_guard lock(knownMutex_);
      known_[sha1] = Known{Known::State::OnServer, result.assetId};
    }
    if (original && callerThread) SaveChecksums();
    UploadReceipt receipt;
    receipt.stored = true;
    receipt.alreadyThere = result.duplicate;
    receipt.photoId = result.assetId;
    return receipt;
  }

  void StartWorkersLocked() {
    stop_ = false;
    for (size_t i = 0; i < options_.workers; ++i) workers_.emplace_back([this] { WorkerLoop(); });
  }

  void StopWorkers() {
    {
      std::lock_guard lock(queueMutex_);
      stop_ = true;
      queueChanged_.notify_all();
    }
    for (auto& t : workers_) t.join();
    std::lock_guard lock(queueMutex_);
    workers_.clear();
    jobs_.clear();
    finished_.clear();
    inFlight_ = 0;
    flightBytes_ = doneBytes_ = 0;
  }

  void WorkerLoop() {
    std::unique_ptr<ImmichClient> client;
    int64_t lastCount = 0;
    for (;;) {
      Job job;
      {
        std::unique_lock lock(queueMutex_);
        queueChanged_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
        if (stop_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      Done d{job.ticket, job.request.albumId, job.request.fileName, job.bytes, {}};
      try {
        if (!client) {
          client = MakeClient();
          // Bytes of the body under way; a retry starts its count again.
          client->http().OnWorkBegin = [this, &lastCount](HttpWorkMode mode, int64_t) {
            if (mode != HttpWorkMode::Write) return;
            sending_.fetch_sub(lastCount);
            lastCount = 0;
          };
          client->http().OnWork = [this, &lastCount](HttpWorkMode mode, int64_t count) {
            if (mode != HttpWorkMode::Write) return;
            sending_.fetch_add(count - lastCount);
            lastCount = count;
          };
        }
        d.receipt = Send(*client, job.request, false);
      } catch (const std::exception& e) {
        d.receipt = UploadReceipt{};
        d.receipt.error = e.what();
      }
      sending_.fetch_sub(lastCount);
      lastCount = 0;
      std::lock_guard lock(queueMutex_);
      doneBytes_ += d.bytes;
      finished_.push_back(std::move(d));
      queueChanged_.notify_all();
    }
  }

  static int64_t FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  }

  // What the files in flight have of their bytes on the server, in percent (the caller's
  // thread, queueMutex_ held).
  void ReportProgress() {
    if (!OnProgress || flightBytes_ <= 0) return;
    const int64_t have = doneBytes_ + sending_.load();
    OnProgress(static_cast<int>(std::clamp<int64_t>(have * 100 / flightBytes_, 0, 100)));
  }

  // One call per album for the files this Collect hands back.
  void AddDoneToAlbums(std::vector<Done>& done) {
    SaveChecksums();
    std::map<std::string, std::vector<size_t>> byAlbum;
    for (size_t i = 0; i < done.size(); ++i)
      if (done[i].receipt.stored && !done[i].albumId.empty()) byAlbum[done[i].albumId].push_back(i);
    for (const auto& [albumId, indexes] : byAlbum) {
      std::vector<std::string> ids;
      for (const size_t i : indexes) ids.push_back(done[i].receipt.photoId);
      std::vector<ImmichAddResult> added;
      std::string failure;
      try {
        added = Client().AddToAlbum(albumId, ids);
      } catch (const std::exception& e) {
        failure = e.what();
      }
      for (size_t k = 0; k < indexes.size(); ++k) {
        if (failure.empty() && k < added.size() && added[k].inAlbum) continue;
        Done& d = done[indexes[k]];
        d.receipt.stored = false;  // on the server, but not where the user asked
        d.receipt.error = d.fileName + " uploaded but not added to the album: " +
                          (failure.empty() ? (k < added.size() ? added[k].error : "no answer") : failure);
      }
    }
  }

  ImmichSessionOptions options_;
  std::shared_ptr<AbortSignal> signal_;
  std::string server_, key_;
  std::unique_ptr<ImmichClient> client_;
  std::optional<ImmichUser> user_;
  std::vector<std::string> albums_;
  int64_t sendTotal_ = 0;

  std::string checksumFile_;
  std::mutex checksumsMutex_;
  std::unique_ptr<ImmichChecksums> checksums_;

  std::mutex knownMutex_;
  std::map<std::string, Known> known_;             // by SHA-1
  std::map<std::string, std::string> sourceSums_;  // queued file -> SHA-1, from FindKnownFiles

  std::mutex queueMutex_;
  std::condition_variable queueChanged_;
  std::deque<Job> jobs_;
  std::vector<Done> finished_;
  size_t inFlight_ = 0;  // submitted, not collected yet
  bool stop_ = false;
  std::vector<std::thread> workers_;
  int64_t flightBytes_ = 0;          // sizes of the files in flight
  int64_t doneBytes_ = 0;            // of them, the files finished
  std::atomic<int64_t> sending_{0};  // bytes of the bodies under way
};

}  // namespace

std::unique_ptr<ServiceSession> MakeImmichSession(ImmichSessionOptions options) {
  return std::make_unique<ImmichSession>(std::move(options));
}

std::string ImmichChecksumStorePath(const std::string& accountFile) {
  return FolderOf(accountFile) + "/skylift-immich-checksums";
}

}  // namespace skylift
