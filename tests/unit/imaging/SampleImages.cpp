#include "SampleImages.h"

#include <vips/vips.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace skylift::test {

namespace {

struct Unref {
  void operator()(VipsImage* p) const {
    if (p) g_object_unref(p);
  }
};
using Image = std::unique_ptr<VipsImage, Unref>;

void StartVips() {
  static const bool ok = VIPS_INIT("skylift-tests") == 0;
  if (!ok) throw std::runtime_error("libvips did not start");
}

[[noreturn]] void VipsFailed(const char* what) {
  std::string msg = std::string(what) + ": " + vips_error_buffer();
  vips_error_clear();
  throw std::runtime_error(msg);
}

template <class Op>
void Apply(Image& img, Op&& op, const char* what) {
  VipsImage* out = nullptr;
  if (op(img.get(), &out) != 0) VipsFailed(what);
  img.reset(out);
}

Image MakePixels(int w, int h, const SampleOptions& opt) {
  const int bands = opt.alpha ? 4 : 3;
  std::vector<uint8_t> px(size_t(w) * h * bands);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t(y) * w + x) * bands];
      if (opt.splitColours) {
        const bool left = x < w / 2;
        p[0] = left ? 255 : 0;
        p[1] = 0;
        p[2] = left ? 0 : 255;
      } else {
        p[0] = uint8_t(w > 1 ? x * 255 / (w - 1) : 0);
        p[1] = uint8_t(h > 1 ? y * 255 / (h - 1) : 0);
        p[2] = uint8_t((x * 7 + y * 3) & 0xFF);
      }
      if (opt.alpha) p[3] = 200;
    }
  }
  Image img(vips_image_new_from_memory_copy(px.data(), px.size(), w, h, bands, VIPS_FORMAT_UCHAR));
  if (!img) VipsFailed("new image");
  img->Type = VIPS_INTERPRETATION_sRGB;
  return img;
}

std::string IptcBlock() {
  // Photoshop image resource 0x0404 holding one IIM record: 2:05 (object name) "Title".
  const std::string iim = std::string("\x1C\x02\x05\x00\x05", 5) + "Title";
  std::string s = std::string("Photoshop 3.0\0", 14) + "8BIM" + std::string("\x04\x04\x00\x00", 4);
  const uint32_t n = uint32_t(iim.size());
  s += char(n >> 24);
  s += char(n >> 16);
  s += char(n >> 8);
  s += char(n);
  s += iim;
  if (s.size() % 2) s += '\0';
  return s;
}

const char* kXmp =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:format=\"SkyliftXmpMarker\"/>"
    "</rdf:RDF></x:xmpmeta>";

uint32_t Crc32(const std::string& bytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

void PutBe32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s += char((v >> (8 * i)) & 0xFF);
}

void PngChunk(std::string& out, const std::string& type, const std::string& data) {
  PutBe32(out, uint32_t(data.size()));
  const std::string body = type + data;
  out += body;
  PutBe32(out, Crc32(body));
}

// Little-endian TIFF writer, just enough for a DNG.
struct TiffEntry {
  uint16_t tag, type;
  uint32_t count;
  std::string data;
};
void Put16(std::string& b, uint16_t v) {
  b += char(v & 0xFF);
  b += char(v >> 8);
}
void Put32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b += char((v >> (8 * i)) & 0xFF);
}
TiffEntry Shorts(uint16_t tag, std::initializer_list<uint16_t> v) {
  TiffEntry e{tag, 3, uint32_t(v.size()), {}};
  for (auto x : v) Put16(e.data, x);
  return e;
}
TiffEntry Longs(uint16_t tag, std::initializer_list<uint32_t> v) {
  TiffEntry e{tag, 4, uint32_t(v.size()), {}};
  for (auto x : v) Put32(e.data, x);
  return e;
}
TiffEntry Bytes(uint16_t tag, std::initializer_list<uint8_t> v) {
  TiffEntry e{tag, 1, uint32_t(v.size()), {}};
  for (auto x : v) e.data += char(x);
  return e;
}
TiffEntry Ascii(uint16_t tag, const std::string& s) {
  return TiffEntry{tag, 2, uint32_t(s.size() + 1), s + '\0'};
}
TiffEntry Rationals(uint16_t tag, uint16_t type, std::initializer_list<std::pair<int32_t, int32_t>> v) {
  TiffEntry e{tag, type, uint32_t(v.size()), {}};
  for (auto [n, d] : v) {
    Put32(e.data, uint32_t(n));
    Put32(e.data, uint32_t(d));
  }
  return e;
}

}  // namespace

namespace {
// 24-bit bottom-up BMP with the usual gradient; written by hand since libvips has no BMP writer.
void WriteBmp(const std::string& path, int w, int h) {
  const int stride = (w * 3 + 3) / 4 * 4;
  std::string b = "BM";
  Put32(b, uint32_t(54 + stride * h));
  Put32(b, 0);
  Put32(b, 54);
  Put32(b, 40);
  Put32(b, uint32_t(w));
  Put32(b, uint32_t(h));
  Put16(b, 1);
  Put16(b, 24);
  Put32(b, 0);
  Put32(b, uint32_t(stride * h));
  Put32(b, 2835);
  Put32(b, 2835);
  Put32(b, 0);
  Put32(b, 0);
  for (int row = h - 1; row >= 0; --row) {
    std::string line;
    for (int x = 0; x < w; ++x) {
      line += char((x * 7 + row * 3) & 0xFF);         // blue
      line += char(h > 1 ? row * 255 / (h - 1) : 0);  // green
      line += char(w > 1 ? x * 255 / (w - 1) : 0);    // red
    }
    line.resize(size_t(stride), '\0');
    b += line;
  }
  WriteBytes(path, b);
}
}  // namespace

void WriteSample(const std::string& path, const std::string& format, int w, int h, const SampleOptions& opt) {
  if (format == "bmp") return WriteBmp(path, w, h);
  StartVips();
  Image img = MakePixels(w, h, opt);
  if (opt.sixteenBit) {
    Apply(
        img, [](VipsImage* in, VipsImage** out) { return vips_cast(in, out, VIPS_FORMAT_USHORT, nullptr); },
        "cast");
    Apply(
        img,
        [](VipsImage* in, VipsImage** out) {
          return vips_linear1(in, out, 257.0, 0.0, "uchar", FALSE, nullptr);
        },
        "scale");
    Apply(
        img, [](VipsImage* in, VipsImage** out) { return vips_cast(in, out, VIPS_FORMAT_USHORT, nullptr); },
        "cast");
    Apply(
        img,
        [](VipsImage* in, VipsImage** out) {
          return vips_copy(in, out, "interpretation", VIPS_INTERPRETATION_RGB16, nullptr);
        },
        "copy");
  }
  if (opt.cmykWithProfile) {
    Apply(
        img,
        [](VipsImage* in, VipsImage** out) {
          return vips_colourspace(in, out, VIPS_INTERPRETATION_LAB, nullptr);
        },
        "lab");
    Apply(
        img,
        [](VipsImage* in, VipsImage** out) {
          return vips_icc_export(in, out, "output_profile", "cmyk", nullptr);
        },
        "cmyk");
  }
  Apply(
      img, [](VipsImage* in, VipsImage** out) { return vips_copy(in, out, nullptr); }, "copy");
  if (opt.orientation != 1) vips_image_set_int(img.get(), VIPS_META_ORIENTATION, opt.orientation);
  if (opt.metadata) {
    vips_image_set_string(img.get(), "exif-ifd0-Make", "SkyliftCam");
    vips_image_set_string(img.get(), "exif-ifd2-DateTimeOriginal", "2021:05:06 07:08:09");
    const std::string iptc = IptcBlock();
    vips_image_set_blob_copy(img.get(), VIPS_META_IPTC_NAME, iptc.data(), iptc.size());
    vips_image_set_blob_copy(img.get(), VIPS_META_XMP_NAME, kXmp, std::strlen(kXmp));
  }
  int rc;
  if (format == "jpeg")
    rc =
        vips_jpegsave(img.get(), path.c_str(), "Q", 90, "interlace", opt.progressive ? TRUE : FALSE, nullptr);
  else if (format == "png")
    rc = vips_pngsave(img.get(), path.c_str(), "interlace", opt.interlaced ? TRUE : FALSE, nullptr);
  else if (format == "tiff")
    rc = vips_tiffsave(img.get(), path.c_str(), nullptr);
  else if (format == "gif")
    rc = vips_gifsave(img.get(), path.c_str(), nullptr);
  else if (format == "webp")
    rc = vips_webpsave(img.get(), path.c_str(), nullptr);
  else
    throw std::runtime_error("unknown sample format " + format);
  if (rc != 0) VipsFailed("save sample");
}

void WriteDng(const std::string& path, int orientation) {
  const int W = 64, H = 48;
  std::string pix;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const int colour = (y & 1) == 0 ? ((x & 1) == 0 ? 0 : 1) : ((x & 1) == 0 ? 1 : 2);  // RGGB
      const bool left = x < W / 2;
      const bool lit = left ? colour == 0 : colour == 2;
      Put16(pix, lit ? 60000 : 3000);
    }
  }
  std::vector<TiffEntry> es = {
      Longs(254, {0}),
      Longs(256, {W}),
      Longs(257, {H}),
      Shorts(258, {16}),
      Shorts(259, {1}),
      Shorts(262, {32803}),
      Ascii(271, "Skylift"),
      Ascii(272, "Test"),
      Longs(273, {0}),
      Shorts(274, {uint16_t(orientation)}),
      Shorts(277, {1}),
      Longs(278, {H}),
      Longs(279, {uint32_t(pix.size())}),
      Shorts(284, {1}),
      Ascii(306, "2020:01:02 03:04:05"),
      Shorts(33421, {2, 2}),
      Bytes(33422, {0, 1, 1, 2}),
      Bytes(50706, {1, 4, 0, 0}),
      Bytes(50707, {1, 1, 0, 0}),
      Ascii(50708, "Skylift Test"),
      Longs(50717, {65535}),
      Rationals(50721, 10, {{1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}}),
      Rationals(50728, 5, {{1, 1}, {1, 1}, {1, 1}}),
      Shorts(50778, {21})};
  const size_t ifdSize = 2 + es.size() * 12 + 4;
  const size_t extraStart = 8 + ifdSize;
  std::string ifd, extra;
  Put16(ifd, uint16_t(es.size()));
  size_t stripOffsetAt = 0;
  for (const auto& e : es) {
    Put16(ifd, e.tag);
    Put16(ifd, e.type);
    Put32(ifd, e.count);
    if (e.data.size() <= 4) {
      if (e.tag == 273) stripOffsetAt = ifd.size();
      std::string d = e.data;
      d.resize(4, '\0');
      ifd += d;
    } else {
      Put32(ifd, uint32_t(extraStart + extra.size()));
      extra += e.data;
      if (extra.size() % 2) extra += '\0';
    }
  }
  Put32(ifd, 0);
  const uint32_t pixOffset = uint32_t(extraStart + extra.size());
  for (int i = 0; i < 4; ++i) ifd[stripOffsetAt + i] = char((pixOffset >> (8 * i)) & 0xFF);
  std::string out = std::string("II*\0", 4);
  Put32(out, 8);
  WriteBytes(path, out + ifd + extra + pix);
}

void WritePngHeaderOnly(const std::string& path, uint32_t w, uint32_t h, int bitDepth, int bands,
                        bool interlaced) {
  std::string png = "\x89PNG\r\n\x1A\n";
  std::string ihdr;
  PutBe32(ihdr, w);
  PutBe32(ihdr, h);
  ihdr += char(bitDepth);
  ihdr += char(bands == 4 ? 6 : 2);  // colour type: RGBA or RGB
  ihdr += std::string("\x00\x00", 2);
  ihdr += char(interlaced ? 1 : 0);
  PngChunk(png, "IHDR", ihdr);
  PngChunk(png, "IDAT", std::string("\x78\x9C\x63\x60\x00\x00\x00\x02\x00\x01", 10));
  PngChunk(png, "IEND", "");
  WriteBytes(path, png);
}

std::string WithClaimedJpegSize(const std::string& jpeg, uint16_t w, uint16_t h) {
  // Markers up to the frame header (SOF0 baseline or SOF2 progressive): FF xx, length, data.
  size_t at = 2;
  while (at + 9 < jpeg.size() && uint8_t(jpeg[at]) == 0xFF) {
    const auto marker = uint8_t(jpeg[at + 1]);
    if (marker == 0xC0 || marker == 0xC2) {
      std::string out = jpeg;
      out[at + 5] = char(h >> 8);
      out[at + 6] = char(h & 0xFF);
      out[at + 7] = char(w >> 8);
      out[at + 8] = char(w & 0xFF);
      return out;
    }
    at += 2 + ((size_t(uint8_t(jpeg[at + 2])) << 8) | uint8_t(jpeg[at + 3]));
  }
  throw std::runtime_error("no frame header in the JPEG");
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteLargeSample(const std::string& path, const std::string& format, int w, int h, bool sixteenBit) {
  StartVips();
  // Plain black: quick to make, write and read, and no smaller in memory while decoded.
  VipsImage* black = nullptr;
  if (vips_black(&black, w, h, "bands", 3, nullptr) != 0) VipsFailed("black");
  Image img(black);
  Apply(
      img,
      [sixteenBit](VipsImage* in, VipsImage** out) {
        return vips_cast(in, out, sixteenBit ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR, nullptr);
      },
      "cast");
  Apply(
      img,
      [sixteenBit](VipsImage* in, VipsImage** out) {
        return vips_copy(in, out, "interpretation",
                         sixteenBit ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB, nullptr);
      },
      "interpretation");
  const int rc = format == "png" ? vips_pngsave(img.get(), path.c_str(), "compression", 1, nullptr)
                                 : vips_jpegsave(img.get(), path.c_str(), "Q", 80, nullptr);
  if (rc != 0) VipsFailed("save large sample");
}

void WriteNoise(const std::string& path, int w, int h) {
  StartVips();
  VipsImage* noise = nullptr;
  if (vips_gaussnoise(&noise, w, h, "sigma", 80.0, "mean", 128.0, nullptr) != 0) VipsFailed("noise");
  Image img(noise);
  Apply(
      img,
      [](VipsImage* in, VipsImage** out) {
        VipsImage* three[3] = {in, in, in};
        return vips_bandjoin(three, out, 3, nullptr);
      },
      "bands");
  Apply(
      img, [](VipsImage* in, VipsImage** out) { return vips_cast(in, out, VIPS_FORMAT_UCHAR, nullptr); },
      "cast");
  Apply(
      img,
      [](VipsImage* in, VipsImage** out) {
        return vips_copy(in, out, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
      },
      "interpretation");
  if (vips_pngsave(img.get(), path.c_str(), nullptr) != 0) VipsFailed("save noise");
}

// Opens the file and takes what its header says; `img` keeps it open for more.
static std::optional<ImageFacts> OpenHeader(const std::string& path, Image& img) {
  StartVips();
  img = Image(vips_image_new_from_file(path.c_str(), nullptr));
  if (!img) {
    vips_error_clear();
    return std::nullopt;
  }
  ImageFacts f;
  const char* loader = nullptr;
  if (vips_image_get_string(img.get(), VIPS_META_LOADER, &loader) == 0 && loader) f.loader = loader;
  f.width = img->Xsize;
  f.height = img->Ysize;
  f.bands = img->Bands;
  return f;
}

std::optional<ImageFacts> ReadHeader(const std::string& path) {
  Image img(nullptr);
  return OpenHeader(path, img);
}

std::optional<ImageFacts> ReadFacts(const std::string& path) {
  Image img(nullptr);
  auto header = OpenHeader(path, img);
  if (!header) return std::nullopt;
  ImageFacts f = std::move(*header);
  f.orientation = vips_image_get_orientation(img.get());
  auto str = [&](const char* name, std::string& to) {
    const char* v = nullptr;
    if (vips_image_get_typeof(img.get(), name) && vips_image_get_string(img.get(), name, &v) == 0 && v)
      to = v;
  };
  auto blob = [&](const char* name, std::string& to) {
    const void* d = nullptr;
    size_t n = 0;
    if (vips_image_get_typeof(img.get(), name) && vips_image_get_blob(img.get(), name, &d, &n) == 0)
      to.assign(static_cast<const char*>(d), n);
  };
  str("exif-ifd0-Make", f.make);
  str("exif-ifd2-DateTimeOriginal", f.dateTimeOriginal);
  blob(VIPS_META_IPTC_NAME, f.iptc);
  blob(VIPS_META_XMP_NAME, f.xmp);
  blob(VIPS_META_ICC_NAME, f.icc);

  Image rgb(img.release());
  Apply(
      rgb,
      [](VipsImage* in, VipsImage** out) {
        return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
      },
      "colourspace");
  Apply(
      rgb, [](VipsImage* in, VipsImage** out) { return vips_cast(in, out, VIPS_FORMAT_UCHAR, nullptr); },
      "cast");
  if (rgb->Bands > 3)
    Apply(
        rgb, [](VipsImage* in, VipsImage** out) { return vips_extract_band(in, out, 0, "n", 3, nullptr); },
        "bands");
  size_t size = 0;
  void* mem = vips_image_write_to_memory(rgb.get(), &size);
  if (!mem) VipsFailed("read pixels");
  f.rgb.assign(static_cast<uint8_t*>(mem), static_cast<uint8_t*>(mem) + size);
  g_free(mem);
  return f;
}

std::string SrgbProfileBytes() {
  StartVips();
  VipsBlob* b = nullptr;
  if (vips_profile_load("srgb", &b, nullptr) != 0) VipsFailed("srgb profile");
  size_t n = 0;
  const void* d = vips_blob_get(b, &n);
  std::string s(static_cast<const char*>(d), n);
  vips_area_unref(VIPS_AREA(b));
  return s;
}

std::vector<std::string> ListFolder(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    names.push_back(e.path().filename().string());
  return names;
}

}  // namespace skylift::test
