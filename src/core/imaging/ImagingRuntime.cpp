#include "imaging/ImagingRuntime.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "imaging/VipsSupport.h"
#include "text/StrUtil.h"

namespace skylift {

namespace {

// ---------------------------------------------------------------------------------------------
// libvips start-up: once per process. Operation caching is off: every session decodes its own
// file once, so the cache would only hold memory (and open files) for nothing.

constexpr int kMaxWorkers = 4;

std::once_flag gVipsOnce;
bool gVipsReady = false;
std::string gModuleDir;  // where the installed libvips keeps its plug-in modules

// The folder of the libvips plug-in modules, next to the libvips in use.
std::string FindModuleDir() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&vips_init), &info) == 0 || info.dli_fname == nullptr) return {};
  const std::string lib = info.dli_fname;
  const size_t slash = lib.rfind('/');
  if (slash == std::string::npos) return {};
  return lib.substr(0, slash) + "/vips-modules-" + std::to_string(vips_version(0)) + "." +
         std::to_string(vips_version(1));
}

// Loads one plug-in module by file name; its initialiser registers its loaders.
void LoadVipsModule(const char* fileName) {
  static std::mutex m;
  const std::lock_guard<std::mutex> lock(m);
  if (gModuleDir.empty()) return;
  const std::string path = gModuleDir + "/" + fileName;
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (handle != nullptr) return;  // already there (a module is never unloaded)
  handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return;
  using InitFn = const char* (*)(void*);
  if (auto init = reinterpret_cast<InitFn>(::dlsym(handle, "g_module_check_init"))) init(nullptr);
}

// ---------------------------------------------------------------------------------------------
// libvips' own warnings go to the handler the program set, as one printable line each, instead
// of straight to standard error in GLib's raw form; the decode under way on the thread hears
// them too.

std::once_flag gLogOnce;
std::mutex gWarnMutex;
std::shared_ptr<const ImagingWarningHandler> gWarnHandler;

std::string PrintableLine(const char* message) {
  std::string out = OneLineEscaped(message != nullptr ? std::string_view(message) : std::string_view());
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

void OnVipsLog(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer /*unused*/) {
  std::string line;
  try {
    line = PrintableLine(message);
    DecodeWatch::Tell(line);
  } catch (...) {
    // nothing may unwind through libvips
  }
  std::shared_ptr<const ImagingWarningHandler> handler;
  {
    const std::lock_guard<std::mutex> lock(gWarnMutex);
    handler = gWarnHandler;
  }
  if (!handler || !*handler) {
    g_log_default_handler(domain, level, message, nullptr);
    return;
  }
  try {
    (*handler)(line);
  } catch (...) {
    // a failing handler must not unwind through libvips
  }
}

void InstallLogHandler() {
  std::call_once(gLogOnce, [] {
    g_log_set_handler("VIPS",
                      GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                     G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                      OnVipsLog, nullptr);
  });
}

}  // namespace

bool EnsureVips() {
  std::call_once(gVipsOnce, [] {
    InstallLogHandler();
    // At start libvips loads every plug-in module it has (ImageMagick, poppler, OpenSlide, ...
    // with all their libraries), which costs more than preparing a typical photo and adds
    // megabytes. Only the HEIF, JPEG XL and BMP loaders are ever wanted here, so start it with
    // an install folder that has no modules and load those three on demand. libvips reads (and
    // itself sets) VIPSHOME only during start-up; a value the user set is left alone.
    gModuleDir = FindModuleDir();
    static const char* kNoModules = "/nonexistent/skylift-no-vips-modules";
    const bool redirect = !gModuleDir.empty() && std::getenv("VIPSHOME") == nullptr;
    if (redirect) ::setenv("VIPSHOME", kNoModules, 0);
    const bool ok = VIPS_INIT("skylift") == 0;
    if (redirect) {
      const char* now = std::getenv("VIPSHOME");
      if (now != nullptr && std::strcmp(now, kNoModules) == 0) ::unsetenv("VIPSHOME");
    } else {
      gModuleDir.clear();  // modules were loaded the usual way
    }
    if (!ok) return;
    vips_cache_set_max(0);
    vips_cache_set_max_mem(0);
    vips_cache_set_max_files(0);
    // From 8 workers on, libvips doubles every strip buffer, and one photo at a time gains
    // little from that many. A count the user set is left alone.
    if (std::getenv("VIPS_CONCURRENCY") == nullptr && vips_concurrency_get() > kMaxWorkers)
      vips_concurrency_set(kMaxWorkers);
    gVipsReady = true;
  });
  return gVipsReady;
}

bool HaveVipsOperation(const char* operation, const char* moduleFile) {
  if (!EnsureVips()) return false;
  if (vips_type_find("VipsOperation", operation) != 0) return true;
  if (moduleFile != nullptr) LoadVipsModule(moduleFile);
  return vips_type_find("VipsOperation", operation) != 0;
}

std::string TakeVipsError() {
  char* e = vips_error_buffer_copy();
  std::string s = e != nullptr ? e : "";
  g_free(e);
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  // libvips stacks one message a line (most general first); a reason is one line.
  for (size_t at; (at = s.find('\n')) != std::string::npos;) s.replace(at, 1, "; ");
  return s.empty() ? "imaging error" : s;
}

void SetImagingWarningHandler(ImagingWarningHandler handler) {
  auto shared = std::make_shared<const ImagingWarningHandler>(std::move(handler));
  {
    const std::lock_guard<std::mutex> lock(gWarnMutex);
    gWarnHandler = std::move(shared);
  }
  InstallLogHandler();
}

void SetImagingThreads(int threads) {
  const char* fromUser = std::getenv("VIPS_CONCURRENCY");
  if (fromUser != nullptr && *fromUser != '\0') return;
  if (EnsureVips()) vips_concurrency_set(std::max(threads, 0));
}

int64_t DefaultImagingMemoryBudget() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return int64_t(512) << 20;
  return static_cast<int64_t>(pages) * pageSize / 4;
}

// ---------------------------------------------------------------------------------------------
// Decode warnings, told apart per picture.

struct DecodeWatchState {
  std::mutex mutex;
  std::optional<std::string> missing;
};

namespace {

thread_local DecodeWatchState* tActiveWatch = nullptr;

// Computes pixels of the input with the watch active on this worker: libvips decodes the
// picture inside vips_region_prepare, on this very thread.
int WatchedGenerate(VipsRegion* out, void* seq, void* /*in*/, void* state, gboolean* /*stop*/) {
  auto* input = static_cast<VipsRegion*>(seq);
  DecodeWatchState* const previous = tActiveWatch;
  tActiveWatch = static_cast<DecodeWatchState*>(state);
  const VipsRect* r = &out->valid;
  const int rc =
      vips_region_prepare(input, r) != 0 || vips_region_region(out, input, r, r->left, r->top) != 0 ? -1 : 0;
  tActiveWatch = previous;
  if (rc != 0) {
    // A part that could not be computed may not reach the caller as an error (libvips' sinks
    // only warn "error in tile" on some roads): the picture is not whole either way.
    auto* watch = static_cast<DecodeWatchState*>(state);
    const std::lock_guard<std::mutex> lock(watch->mutex);
    if (!watch->missing) watch->missing = "a part of the picture could not be decoded";
  }
  return rc;
}

void ReleaseWatchState(VipsObject* /*image*/, gpointer hold) {
  delete static_cast<std::shared_ptr<DecodeWatchState>*>(hold);
}

}  // namespace

DecodeWatch::DecodeWatch() : state_(std::make_shared<DecodeWatchState>()) {}
DecodeWatch::~DecodeWatch() = default;

DecodeWatch::Scope::Scope(DecodeWatch& watch) : previous_(tActiveWatch) { tActiveWatch = watch.state_.get(); }
DecodeWatch::Scope::~Scope() { tActiveWatch = previous_; }

VipsImagePtr DecodeWatch::Watched(VipsImagePtr in) {
  if (!in) return {};
  VipsImagePtr out(vips_image_new());
  if (!out || vips_image_pipelinev(out.get(), VIPS_DEMAND_STYLE_THINSTRIP, in.get(), nullptr) != 0) return {};
  // The output holds its input and the watch's state for as long as it lives.
  auto* hold = new std::shared_ptr<DecodeWatchState>(state_);
  g_signal_connect(out.get(), "close", G_CALLBACK(ReleaseWatchState), hold);
  VipsImage* input = in.release();
  vips_object_local(out.get(), input);
  if (vips_image_generate(out.get(), vips_start_one, WatchedGenerate, vips_stop_one, input, state_.get()) !=
      0)
    return {};
  return out;
}

void DecodeWatch::Reset() {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  state_->missing.reset();
}

std::optional<std::string> DecodeWatch::DataMissing() const {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->missing;
}

void DecodeWatch::Tell(const std::string& message) {
  DecodeWatchState* state = tActiveWatch;
  if (state == nullptr || !SaysDataMissing(message)) return;
  const std::lock_guard<std::mutex> lock(state->mutex);
  if (!state->missing) state->missing = message;
}

bool SaysDataMissing(const std::string& warning) {
  // Words of libjpeg, libpng/libspng, giflib/libnsgif, libtiff and LibRaw for a picture whose
  // data ends before the picture does, or whose data could not be decoded: the decoder goes on
  // and fills what is missing with grey.
  static constexpr std::array<std::string_view, 7> kPhrases = {
      "premature end",          // libjpeg: "Premature end of JPEG file", "... of data segment"
      "bad huffman code",       // libjpeg: the rest of a segment is lost
      "instead of rst",         // libjpeg: data up to the next restart marker is lost
      "not enough image data",  // libpng
      "not enough data",        // libspng
      "unexpected end",         // GIF, LibRaw
      "truncated",              // libtiff, libwebp
  };
  const std::string lower = LowerCase(warning);
  return std::any_of(kPhrases.begin(), kPhrases.end(),
                     [&](std::string_view p) { return lower.find(p) != std::string::npos; });
}

}  // namespace skylift
