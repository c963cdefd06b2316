#include "metadata/Exiv2Access.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace skylift::metadata {

namespace {

std::once_flag g_startOnce;
bool g_xmpReady = false;
std::mutex g_exiv2Mutex;
// Namespace registration inside the XMP toolkit takes this one (exiv2 calls it itself).
std::mutex g_namespaceMutex;

thread_local std::vector<std::string>* t_messages = nullptr;

void LockNamespaces(void* data, bool lock) {
  auto* m = static_cast<std::mutex*>(data);
  if (lock)
    m->lock();
  else
    m->unlock();
}

void OnExiv2Log(int level, const char* message) {
  if (level < Exiv2::LogMsg::warn || message == nullptr) return;
  if (t_messages == nullptr) return;  // outside our calls nobody asked; say nothing
  try {
    const std::string line = PrintableLine(message);
    if (!line.empty()) t_messages->push_back(line);
  } catch (...) {
    // a full memory must not unwind through exiv2's logger
  }
}

}  // namespace

bool EnsureExiv2() {
  std::call_once(g_startOnce, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::warn);
    Exiv2::LogMsg::setHandler(&OnExiv2Log);
#ifdef EXV_ENABLE_BMFF
    // HEIF, AVIF and CR3 keep their metadata in ISO boxes; the switch is a global.
    Exiv2::enableBMFF(true);
#endif
    try {
      g_xmpReady = Exiv2::XmpParser::initialize(&LockNamespaces, &g_namespaceMutex);
    } catch (...) {
      g_xmpReady = false;
    }
  });
  return g_xmpReady;
}

std::unique_lock<std::mutex> LockExiv2() {
  EnsureExiv2();
  return std::unique_lock<std::mutex>(g_exiv2Mutex);
}

Exiv2Messages::Exiv2Messages(std::vector<std::string>& into) : previous_(t_messages) { t_messages = &into; }

Exiv2Messages::~Exiv2Messages() { t_messages = previous_; }

ImagePtr OpenImage(const std::string& path) {
  // exiv2 opens with fopen: a FIFO would block the worker, a folder gives a puzzling error.
  struct stat st {};
  if (path.empty()) throw std::runtime_error("empty path");
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error(path + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw std::runtime_error(path + ": not a regular file");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(path));
  // A short file can make a format's test fail by reading past its end: no format either.
  int type = Exiv2::ImageType::none;
  try {
    type = Exiv2::ImageFactory::getType(*io);
  } catch (const std::exception&) {
  }
  if (type == Exiv2::ImageType::none) throw UnknownImageFormat(path + ": not a picture exiv2 knows");
  ImagePtr image(Exiv2::ImageFactory::open(io).release());
#pragma GCC diagnostic pop
  if (!image) throw UnknownImageFormat(path + ": not a picture exiv2 knows");
  return image;
}

}  // namespace skylift::metadata
