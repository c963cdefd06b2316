#pragma once
// The imaging library: one session per image object, with the calls the image object makes in
// the order it makes them (new session, configure, load, info, resize, JPEG parameters, save,
// unload, destroy) plus the stand-alone file test. Built on libvips; camera raw through LibRaw.
//
// Results follow the library's convention: a non-zero low byte is success.
//
// Work is lazy: loading reads only the header (so the file test and Width/Height stay cheap),
// a resize records the box, and the pixels are decoded once, at save time, at the smallest size
// the box allows (JPEG DCT scaling, LibRaw half-size). Pixel counts above kPcMaxPixels are
// refused before anything is decoded. Sessions are independent and may live on any thread.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace skylift {

struct PixSessionState;
using PcSession = PixSessionState*;

// The only save format: JPEG.
inline constexpr int32_t kPcFormatJpeg = 4;
// Largest image (width x height) a session accepts: 256 megapixels.
inline constexpr int64_t kPcMaxPixels = int64_t(1) << 28;
// Largest working memory one decode may need. Baseline JPEG, non-interlaced PNG and striped
// TIFF are decoded in strips, so what they need grows with the width alone; a picture too wide
// for this is refused before anything is decoded.
inline constexpr int64_t kPcMaxWorkingBytes = int64_t(160) << 20;

// libvips' own warnings (a damaged but readable file, a part that could not be decoded), one
// printable line each: line breaks become spaces, other control characters \xNN. Called on
// whichever thread met the warning, possibly on several at once. Without a handler they go to
// standard error as GLib prints them.
using ImagingWarningHandler = std::function<void(const std::string& message)>;
void SetImagingWarningHandler(ImagingWarningHandler handler);

// Returns nullptr only when the library cannot start.
PcSession pc_cNewSession();
int32_t pc_cDestroySession(PcSession s);

// Threads the library gives one image's work, for every session of the process; 0: its default
// (one per core). A VIPS_CONCURRENCY set in the environment wins over both. Callers that run
// several conversions at once ask for 1: they fill the cores themselves.
void pc_cSetThreads(int32_t threads);

// 1: when a resize box is known before decoding, decode at a reduced size (shrink-on-load).
int32_t pc_cSetFastScaleThumbnails(PcSession s, int32_t on);
// 1: images are turned upright by their recorded orientation; the result is tagged upright.
int32_t pc_cSetAutoRotate(PcSession s, int32_t on);

// Opens the file and reads its header. The path is UTF-8. The three trailing arguments are
// reserved (pass 0).
int32_t pc_cLoadImage(PcSession s, const std::string& path, int32_t, int32_t, int32_t);

// Kodak PhotoCD parameters. PhotoCD is not read here; accepted so callers need no special case.
int32_t pc_cSetKodakPDCParams(PcSession s, const std::string& folder, int32_t, int32_t, int32_t, int32_t,
                              double gamma);
// Target profile for automatic colour conversion. Any non-empty name selects sRGB (the built-in
// profile; the named file is not read, so the result does not depend on the current folder);
// an empty name turns conversion off.
int32_t pc_cSetAutoICCProfileW(PcSession s, std::u16string_view profilePath);

// Outputs may be null. Width and height are as the image will come out (turned upright when
// auto-rotation is on), at full size; they do not follow a resize.
int32_t pc_cGetImageInfo(PcSession s, int32_t* width, int32_t* height, int32_t* bands, int32_t* bitsPerSample,
                         int32_t* orientation, int32_t* format, int32_t* xDpi, int32_t* yDpi, int32_t* pages);

// Fits the image into a width x height box; with keepAspect the proportions stay. Never
// enlarges. Method: 0 nearest, 1 bilinear, 2 bicubic, 3 Mitchell, 4 Lanczos-2, 5 and above
// Lanczos-3.
int32_t pc_cOpResizeEx(PcSession s, int32_t width, int32_t height, int32_t method, int32_t keepAspect);

// quality 1..100; the double is the same quality as a fraction (ignored when quality is valid);
// optimize: optimised Huffman tables; progressive: progressive scan order.
int32_t pc_cSetJPEGParams(PcSession s, int32_t quality, double qualityFraction, int32_t optimize,
                          int32_t progressive);

// Decodes, applies the recorded resize, colour conversion and rotation, and writes the file in
// the given format (kPcFormatJpeg only), keeping EXIF, IPTC and XMP. On failure no file is left
// at the path.
int32_t pc_cSave(PcSession s, const std::string& path, int32_t format, int32_t, int32_t, int32_t);

// Like pc_cSave, into memory: 8-bit RGBA rows, top to bottom.
int32_t pc_cGetPixelsRGBA(PcSession s, std::vector<uint8_t>& rgba, int32_t& width, int32_t& height);

int32_t pc_cUnload(PcSession s);

// Why the last call of this session failed (for logs); empty when it did not.
std::string pc_cGetLastError(PcSession s);

// Whether a session could load the file: decided from the first bytes of the file alone.
// Only regular, non-empty files qualify. The two trailing arguments are reserved (pass 0).
int32_t pc_cIsSupportedImageFileW(std::u16string_view path, int32_t, int32_t);
int32_t pc_cIsSupportedImageFile(const std::string& path, int32_t, int32_t);

}  // namespace skylift
