#include "services/ReplyCheck.h"

#include "net/XmlScanner.h"
#include "text/StrUtil.h"

namespace skylift {

std::string PlainReplyProblem(std::string_view reply) {
  if (Trim(reply).empty()) return "it is empty";
  // A page meant for a browser names itself near its start; service answers never hold a
  // literal "<html" there, since their texts are escaped.
  const std::string_view head = reply.substr(0, 1024);
  if (FindText(head, "<html") != std::string_view::npos ||
      FindText(head, "<!doctype html") != std::string_view::npos)
    return "it is a web page, not the service's answer (a proxy or a network sign-in page may stand in "
           "between)";
  return {};
}

std::string XmlReplyProblem(std::string_view reply, std::initializer_list<std::string_view> roots) {
  if (std::string plain = PlainReplyProblem(reply); !plain.empty()) return plain;
  XmlScanner x(reply);
  if (x.failed()) return "it is not well-formed XML (" + x.error() + ")";
  while (x.Scan()) {
    if (x.CurPartType() != XmlPartType::StartTag && x.CurPartType() != XmlPartType::EmptyTag) continue;
    std::string_view name = x.CurName();
    if (const size_t colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
    if (roots.size() == 0) return {};
    for (std::string_view r : roots)
      if (name == r) return {};
    return "its root element is <" + std::string(name.substr(0, 64)) + ">, not <" +
           std::string(*roots.begin()) + ">";
  }
  return "it holds no XML element";
}

std::string UnreadableReplyText(std::string_view request, std::string_view problem) {
  return "The reply to " + std::string(request) + " could not be read: " + std::string(problem);
}

}  // namespace skylift
