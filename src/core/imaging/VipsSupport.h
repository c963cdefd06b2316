#pragma once
// What the imaging layer's own files share about libvips (not for callers outside imaging/):
// start-up, plug-in modules, the error buffer, owning pointers, and telling one picture's
// decode warnings from those of pictures decoded at the same time.
#include <vips/vips.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace skylift {

struct DecodeWatchState;

// Starts libvips once per process; false when it cannot start.
bool EnsureVips();

// Whether libvips has the operation, loading the plug-in module that brings it when needed.
bool HaveVipsOperation(const char* operation, const char* moduleFile);

// libvips' error buffer as one line (its messages joined by "; "), emptied.
std::string TakeVipsError();

template <class T>
struct GUnref {
  void operator()(T* p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
using VipsImagePtr = std::unique_ptr<VipsImage, GUnref<VipsImage>>;
using VipsSourcePtr = std::unique_ptr<VipsSource, GUnref<VipsSource>>;
using VipsTargetPtr = std::unique_ptr<VipsTarget, GUnref<VipsTarget>>;

// Replaces img by the result of one operation; on failure img stays and false comes back.
template <class Op>
bool ApplyVips(VipsImagePtr& img, Op&& op) {
  VipsImage* out = nullptr;
  if (op(img.get(), &out) != 0) {
    if (out != nullptr) g_object_unref(out);
    return false;
  }
  img.reset(out);
  return true;
}

// Metadata may be changed only on an image nobody else holds: give it a private header.
inline bool OwnVipsImage(VipsImagePtr& img) {
  return ApplyVips(img, [](VipsImage* in, VipsImage** out) { return vips_copy(in, out, nullptr); });
}

// The warnings of one picture's decode. libvips decodes on its worker threads, and several
// pictures may be decoded at once, so a warning is told to the watch that is active on the
// thread that met it: the thread that runs a watched call (Scope) and every worker while it
// computes pixels of a watched image (Watched).
class DecodeWatch {
 public:
  DecodeWatch();
  ~DecodeWatch();
  DecodeWatch(const DecodeWatch&) = delete;
  DecodeWatch& operator=(const DecodeWatch&) = delete;

  // Makes this watch the active one on the calling thread while it lives.
  class Scope {
   public:
    explicit Scope(DecodeWatch& watch);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    DecodeWatchState* previous_;
  };

  // A pass-through image over `in` (which it takes over) whose pixels are computed with this
  // watch active. Null when libvips cannot make it.
  VipsImagePtr Watched(VipsImagePtr in);

  // Forgets what was seen.
  void Reset();
  // The first warning that says the picture's data ended early or could not be decoded, if
  // one was seen.
  std::optional<std::string> DataMissing() const;

  // Called by the log handler for a warning met on a thread where a watch is active.
  static void Tell(const std::string& message);

 private:
  std::shared_ptr<DecodeWatchState> state_;
};

// Whether a decoder's warning means that part of the picture is missing (the decoder filled it
// with grey) rather than something harmless such as extra bytes between markers.
bool SaysDataMissing(const std::string& warning);

}  // namespace skylift
