#pragma once
// What the imaging layer's own files share about libvips (not for callers outside imaging/):
// start-up, plug-in modules, the error buffer and owning pointers.
#include <vips/vips.h>

#include <memory>
#include <string>

namespace skylift {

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

}  // namespace skylift
