// Flickr replies over any bytes: the scanner and every answer reader take them without a crash,
// a failed answer always raises the service's error, any other either reads or raises
// UnreadableReplyError, and the scanner's parts stay consistent.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/XmlScanner.h"
#include "services/ReplyCheck.h"
#include "services/flickr/FlickrClient.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Nothing listens there; the target never reaches the network (no answer asks for getInfo
// because the photosets' titles are only read, not fetched).
skylift::ServiceConfig Offline() {
  skylift::ServiceConfig c;
  c.flickrHost = c.flickrUploadHost = "http://127.0.0.1:9";
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace skylift;
  const std::string text(reinterpret_cast<const char*>(data), size);

  for (bool normalize : {false, true}) {
    XmlScanner x(text);
    x.SetNormalize(normalize);
    while (x.Scan()) {
      const XmlPartType t = x.CurPartType();
      const bool tag = t == XmlPartType::StartTag || t == XmlPartType::EmptyTag || t == XmlPartType::EndTag;
      if (tag) Check(!x.CurName().empty());
      if (!tag) Check(x.AttrCount() == 0);
      if (normalize && t == XmlPartType::Content) {
        const std::string& c = x.CurContent();
        Check(!c.empty() && c.front() != ' ' && c.back() != ' ' && c.find("  ") == std::string::npos);
      }
    }
  }

  static FlickrClient flickr("key", "secret", Offline());
  flickr.SetToken("", "");
  FlickrErrorReply error;
  const bool fails =
      text.find("<rsp stat=\"fail\">") != std::string::npos || text.find("<status>fail") != std::string::npos;
  auto check = [&](FlickrXml& answer) {
    try {
      flickr.CheckAndParse(answer, text, error);
      Check(!fails);
    } catch (const FlickrError& e) {
      Check(fails);
      Check(std::string(e.what()) == error.code + "=" + error.message);
    } catch (const UnreadableReplyError& e) {
      // Only an answer that is no failure can be unreadable, and then it is said why.
      Check(!fails);
      Check(error.code.empty() && std::string(e.what()) == error.message);
    }
  };
  FlickrAuthReader auth(&flickr);
  check(auth);
  FlickrPhotosetList list(&flickr);
  check(list);
  for (size_t i = 0; i < list.Count(); ++i) Check(list[i].title.size() < size + 6);
  FlickrPhotoset set(&flickr);
  check(set);
  FlickrPhoto photo(&flickr);
  photo.ParsePhotoId(text, photo.id);
  return 0;
}
