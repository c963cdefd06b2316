#pragma once
// skylift-sandbox: a local HTTP server that speaks the photo services' protocols.
//
// Two listeners on 127.0.0.1: the main one (REST endpoints, authorisation pages, the sandbox's
// own pages and control) and the upload one, which stands for the services' upload host.
//
// Start line: once both listen, one JSON line goes to stdout, e.g.
//   {"flickr":"http://127.0.0.1:P","flickr_upload":"http://127.0.0.1:Q",
//    "control":"http://127.0.0.1:P/sandbox/control","pages":"http://127.0.0.1:P/sandbox/",
//    "data":"/tmp/skylift-sandbox-XXXXXX"}
//
// Control API: POST /sandbox/control with form fields (application/x-www-form-urlencoded;
// fields in the query string count too). Every answer is a JSON object; a refused control
// call gets status 400 and {"ok":false,"error":"..."}.
//   reset=1                      forget all users, tokens, albums, files, failures and the log
//   fail=<operation>             make the next calls of an operation fail; operations are the
//                                REST method names (flickr.auth.getFrob, ...) and "upload"
//                                (Flickr's OAuth endpoints: oauth.request_token, oauth.access_token)
//                                "*" for every operation of the service without a rule of its own
//     mode=<m>                   error | http500 | http429 | http503 | hang | reset | lost |
//                                garbage | html | raw (default error); lost: an upload is stored,
//                                then the connection is reset instead of answered
//     retry_after=<v>            the Retry-After header of a status answer (seconds or an HTTP
//                                date); http429 sends 1 unless given
//     every=<n>                  only every n-th call fails (the n-th, 2n-th, ...)
//     share=<p>, share_seed=<n>  only a share p (0 < p <= 1) of the calls fails, drawn from a
//                                random sequence seeded with n (default 1)
//                                With every or share the rule lasts until cleared (count=-1)
//                                unless a count is given.
//     status=<n>, type=<t>, body=<text>
//                                for mode=raw: the answer exactly (default 200, text/xml)
//     code=<n>, msg=<text>       for mode=error; default: the service's "service unavailable"
//     style=rsp|uploader         for mode=error of a Flickr upload: the answer's form (default
//                                uploader, the form the upload endpoint answers in)
//     count=<n>                  how many calls fail (default 1); -1 for all, 0 clears the rule
//     retry_after=<s>            a Retry-After header on the failed answer (sides that send one)
//     service=<name>             which service's operation (default flickr)
//   approve=<frob>               approve a Flickr frob as the authorisation page would
//     user=<name>, perms=<p>     the approving user (default sandboxuser) and read|write|delete
//                                (default: what the page was asked for, else write)
//   approve_all=1|0              approve every frob from now on (as --approve-all), or stop
//   grant=<perms>, user=<name>   issue a Flickr token straight away: {"token","user","nsid"}
//   revoke=<user>                every Flickr token of that user (either sign-in road) stops
//                                working, as when the user removes the application
//   seed=0                       with approve, grant or photoset: a user created by this call
//                                gets no sample photosets
//   photoset=<title>, user=<name>, untitled=1
//                                create a photoset for the user (created when missing):
//                                {"id":...}; with untitled=1 getList leaves out its title
//   service=<name>               which side the side-specific fields above are for
//   bandwidth=<kbit/s>           a slow link: what clients send passes at this rate, shared by
//                                every listener (0, the default, is no limit)
//   latency=<ms>                 added to every call before it is answered (0: none)
//   conn_bandwidth=<kbit/s>      each connection's own cap: a call's body takes at least its
//                                size at this rate, whatever the other connections do
//                                All answer {"ok":true,"bandwidth":N,"latency":M,"conn_bandwidth":C}; the
//                                sandbox's own addresses (/sandbox/...) are never slowed.
// GET /sandbox/control shows this help; GET /sandbox/log the request log, one line a call;
// GET /sandbox/store every stored photo, once however many albums hold it:
//   {"ok":true,"files":[{"service","user","id","name","title","size","sha256","fields":{...},
//    "albums":[...]}]}; fields: the photo's own fields as the upload carried them (Flickr's
//    title, description, tags, privacy and the like; Facebook's caption; Picasa's title and
//    summary), each a text as it arrived
//
// Modes: "hang" accepts the call (and reads an upload's body) and answers only when the client
// has closed the connection or the sandbox stops; "reset" drops the connection with a TCP reset
// (an upload after its first piece of body); the others answer at once.
//
// Pages: GET /sandbox/ lists services, users and albums; /sandbox/<service>/<user>/<album>/
// lists the files of an album with links to them.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Failures.h"
#include "ServiceSide.h"
#include "Storage.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace skylift::sandbox {

struct Options {
  int port = 0;                                  // main listener; 0 = any free port
  int uploadPort = 0;                            // upload listener; 0 = any free port
  int facebookPort = 0;                          // Facebook's REST server and login page; 0 = any free port
  int googleAccountsPort = 0;                    // Google's accounts host (HTTPS only); 0 = any free port
  int picasaPort = 0;                            // the Picasa Web Albums host; 0 = any free port
  int immichPort = 0;                            // the Immich server; 0 = any free port
  int immichApi = 3;                             // Immich's API generation, 2 or 3
  std::string immichKey = "sandbox-immich-key";  // a key with every permission for the default user
  // PEM certificate and key of the HTTPS listeners; without them the accounts host does not start.
  std::string tlsCert;
  std::string tlsKey;
  std::vector<std::pair<std::string, std::string>> googleUsers;  // e-mail address, password
  std::string dataDir;
  bool approveAll = false;
  std::string flickrKey = "sandbox-flickr-key";
  std::string flickrSecret = "sandbox-flickr-secret";
  std::string facebookKey = "sandbox-facebook-key";
  std::string facebookSecret = "sandbox-facebook-secret";
  bool exitOnStdinEof = false;
  bool verbose = false;           // log every call to stderr, not only refusals
  int64_t bandwidthKbit = 0;      // a slow link for what clients send; 0: no limit
  int64_t latencyMs = 0;          // added to every call; 0: none
  int64_t connBandwidthKbit = 0;  // each connection's own rate cap; 0: no limit
  int googleOAuthPort = 0;        // Google's authorization page and token endpoint
  int photosLibraryPort = 0;      // the Photos Library API
  std::string googleClientId;     // empty: the Photos side's default
  std::string googleClientSecret;
};

class Server {
 public:
  enum class Listener { Main, Upload };

  explicit Server(Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void AddSide(std::unique_ptr<ServiceSide> side);

  // Binds both listeners and starts serving; false with a message when a port is taken.
  bool Start(std::string& error);
  // The JSON start line (without line break).
  std::string StartLine() const;
  // Stops serving; pending "hang" calls return. Safe to call more than once.
  void Stop();

  const Options& options() const { return options_; }
  Storage& storage() { return storage_; }
  FailureBook& failures() { return failures_; }
  const std::atomic<bool>& stopping() const { return stopping_; }
  std::string BaseUrl(Listener which) const;

  // A listener of its own for a service whose hosts stand apart from the main one; called from
  // a side's Mount. It is bound, served and stopped with the others; port 0 takes any free port.
  httplib::Server& AddListener(const std::string& name, int port);
  // The same over TLS with the certificate and key in these PEM files. A certificate or key that
  // cannot be loaded makes Start fail.
  httplib::Server& AddTlsListener(const std::string& name, int port, const std::string& certFile,
                                  const std::string& keyFile);
  // "http://127.0.0.1:P" of a listener added by AddListener ("https://" for AddTlsListener);
  // empty for an unknown name.
  std::string ListenerUrl(const std::string& name) const;

  // One line of the request log. Refusals (`problem` true) also go to stderr.
  void Log(const std::string& line, bool problem = false);

  // Answers a failure that is not the service's own error answer. For Hang it waits for the
  // client to close, for Reset it drops the connection. Returns false for FailMode::Error,
  // which the service side answers in its own words.
  bool ApplyTransportFailure(const FailRule& rule, const httplib::Request& req, httplib::Response& res);
  // Drops the request's connection with a TCP reset; false when its socket was not found.
  bool ResetConnection(const httplib::Request& req);
  // An upload stored under FailMode::Lost: the connection is reset instead of answered.
  void LoseAnswer(const httplib::Request& req, httplib::Response& res);
  void HangUntilClientCloses(const httplib::Request& req);

 private:
  void MountCommon();
  void HandleControl(const httplib::Request& req, httplib::Response& res);
  void ResetAll();
  void PageIndex(httplib::Response& res) const;
  void StoreJson(httplib::Response& res) const;
  void PageAlbum(const std::string& service, const std::string& user, const std::string& album,
                 httplib::Response& res) const;
  void ServeFile(const std::string& service, const std::string& user, const std::string& album,
                 const std::string& name, httplib::Response& res) const;
  void Configure(httplib::Server& http);
  // Holds a call as long as the slow link would: its body's time on the shared link, then the
  // latency. Returns early when the sandbox stops.
  void DelayForLink(const httplib::Request& req);

  Options options_;
  Storage storage_;
  FailureBook failures_;
  std::vector<std::unique_ptr<ServiceSide>> sides_;
  std::unique_ptr<httplib::Server> main_;
  std::unique_ptr<httplib::Server> upload_;
  std::thread mainThread_;
  std::thread uploadThread_;
  struct ExtraListener {
    std::string name;
    bool tls = false;
    int wanted = 0;
    int port = 0;
    std::unique_ptr<httplib::Server> http;
    std::thread thread;
  };
  std::vector<std::unique_ptr<ExtraListener>> extra_;
  int mainPort_ = 0;
  int uploadPort_ = 0;
  std::atomic<bool> stopping_{false};
  bool started_ = false;

  std::mutex linkMutex_;
  std::condition_variable linkWake_;
  int64_t linkKbit_ = 0;
  int64_t latencyMs_ = 0;
  int64_t connKbit_ = 0;
  std::chrono::steady_clock::time_point linkFree_{};  // when the link has sent what it holds

  mutable std::mutex logMutex_;
  std::vector<std::string> log_;
};

}  // namespace skylift::sandbox
