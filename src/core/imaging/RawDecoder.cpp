#include "imaging/RawDecoder.h"

#include <libraw/libraw.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <new>

#include "imaging/ImageFile.h"

namespace skylift {

RawDecoder::RawDecoder() = default;
RawDecoder::~RawDecoder() = default;

void RawDecoder::Close() {
  raw_.reset();
  width_ = height_ = 0;
}

bool RawDecoder::Open(int fd, const std::string& path, bool autoRotate) {
  Close();
  std::unique_ptr<LibRaw> lr(new (std::nothrow) LibRaw(LIBRAW_OPTIONS_NONE));
  if (!lr) return false;
  // Read through the descriptor already checked, not by name again.
  const std::string byFd = DescriptorPath(fd);
  const std::string& name = ::access(byFd.c_str(), R_OK) == 0 ? byFd : path;
  dataError_ = dataEnded_ = false;
  lr->set_dataerror_handler(&RawDecoder::OnDataError, this);
  if (lr->open_file(name.c_str()) != LIBRAW_SUCCESS) return false;
  const auto& sz = lr->imgdata.sizes;
  if (sz.width == 0 || sz.height == 0) return false;
  const bool swap = autoRotate && (sz.flip & 4) != 0;
  width_ = swap ? sz.height : sz.width;
  height_ = swap ? sz.width : sz.height;
  autoRotate_ = autoRotate;
  raw_ = std::move(lr);
  return true;
}

int64_t RawDecoder::DevelopBytes(bool half) const {
  if (!raw_) return 0;
  const auto& sz = raw_->imgdata.sizes;
  const int64_t rawData = int64_t(sz.raw_width) * sz.raw_height * 2;
  const int64_t pixels = int64_t(width_) * height_ / (half ? 4 : 1);
  return rawData + pixels * (8 + 3 + 3);
}

bool RawDecoder::Develop(VipsImagePtr& out, bool half, std::string& error) {
  if (!raw_) {
    error = "camera raw file not open";
    return false;
  }
  auto& p = raw_->imgdata.params;
  p.output_bps = 8;
  p.output_color = 1;  // sRGB
  p.use_camera_wb = 1;
  p.half_size = half ? 1 : 0;
  p.user_flip = autoRotate_ ? -1 : 0;
  const bool developed = raw_->unpack() == LIBRAW_SUCCESS && raw_->dcraw_process() == LIBRAW_SUCCESS;
  if (dataError_) {
    error = dataEnded_ ? "the picture's data ends early: camera raw data cut short"
                       : "the picture's data ends early or is damaged: camera raw data cannot be read";
    return false;
  }
  if (!developed) {
    error = "camera raw file cannot be developed";
    return false;
  }
  int err = 0;
  libraw_processed_image_t* im = raw_->dcraw_make_mem_image(&err);
  if (im == nullptr) {
    error = "camera raw file cannot be developed";
    return false;
  }
  const std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> hold(
      im, [](libraw_processed_image_t* q) { LibRaw::dcraw_clear_mem(q); });
  if (im->type != LIBRAW_IMAGE_BITMAP || im->bits != 8 || (im->colors != 3 && im->colors != 1)) {
    error = "unexpected camera raw output";
    return false;
  }
  VipsImage* v = vips_image_new_from_memory_copy(im->data, im->data_size, im->width, im->height, im->colors,
                                                 VIPS_FORMAT_UCHAR);
  if (v == nullptr) {
    error = TakeVipsError();
    return false;
  }
  v->Type = im->colors == 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W;
  out.reset(v);
  SetCaptureFacts(out.get());
  raw_->recycle();
  return true;
}

// LibRaw's word that the data it is decoding ran out (a negative offset) or is damaged; it goes
// on with zeros, so the picture would come out partly black.
void RawDecoder::OnDataError(void* self, const char* /*file*/, int offset) {
  auto* decoder = static_cast<RawDecoder*>(self);
  decoder->dataError_ = true;
  if (offset < 0) decoder->dataEnded_ = true;
}

// Raw files have no EXIF block libvips can carry over; give the result the capture facts.
void RawDecoder::SetCaptureFacts(VipsImage* img) const {
  const auto& id = raw_->imgdata.idata;
  const auto& o = raw_->imgdata.other;
  auto set = [&](const char* field, const std::string& v) {
    if (!v.empty()) vips_image_set_string(img, field, v.c_str());
  };
  set("exif-ifd0-Make", id.make);
  set("exif-ifd0-Model", id.model);
  if (o.timestamp > 0) {
    std::tm tm{};
    const time_t t = o.timestamp;
    if (localtime_r(&t, &tm) != nullptr) {
      char buf[32];
      std::strftime(buf, sizeof buf, "%Y:%m:%d %H:%M:%S", &tm);
      set("exif-ifd2-DateTimeOriginal", buf);
      set("exif-ifd0-DateTime", buf);
    }
  }
  if (o.shutter > 0) {
    const std::string v = o.shutter >= 1 ? std::to_string(std::lround(o.shutter)) + "/1"
                                         : "1/" + std::to_string(std::lround(1.0 / o.shutter));
    set("exif-ifd2-ExposureTime", v);
  }
  if (o.aperture > 0) set("exif-ifd2-FNumber", std::to_string(std::lround(o.aperture * 10)) + "/10");
  if (o.focal_len > 0) set("exif-ifd2-FocalLength", std::to_string(std::lround(o.focal_len * 10)) + "/10");
  if (o.iso_speed > 0) set("exif-ifd2-ISOSpeedRatings", std::to_string(std::lround(o.iso_speed)));
}

}  // namespace skylift
