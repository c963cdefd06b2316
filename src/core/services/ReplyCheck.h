#pragma once
// Replies that are not the service's answer at all: an empty body, a web page from a proxy or a
// network's sign-in portal, bytes that are no XML. Read as "nothing found", such a reply would
// empty an album list or pass for a refused session; it is an error of its request instead.
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

namespace skylift {

// A reply that could not be read; what() says which request and why.
class UnreadableReplyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Why the reply cannot be the service's answer without reading it as XML: it is empty, or it is
// an HTML page. Empty when neither.
std::string PlainReplyProblem(std::string_view reply);
// Why the reply is not a well-formed XML document whose root element has one of the local names
// `roots` (any root when none are given); empty when it is.
std::string XmlReplyProblem(std::string_view reply, std::initializer_list<std::string_view> roots = {});
// "The reply to <request> could not be read: <problem>".
std::string UnreadableReplyText(std::string_view request, std::string_view problem);

}  // namespace skylift
