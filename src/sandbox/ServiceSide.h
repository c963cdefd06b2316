#pragma once
// One photo service spoken by the sandbox. Each side checks its own protocol with its own code.
#include <string>
#include <utility>
#include <vector>

#include "SandboxText.h"

namespace httplib {
class Server;
struct Request;
struct Response;
class ContentReader;
}  // namespace httplib

namespace skylift::sandbox {

class Server;

class ServiceSide {
 public:
  virtual ~ServiceSide() = default;

  // Lower-case service name: the folder under DATA, the pages' first level, the control's
  // "service" field.
  virtual std::string name() const = 0;

  // Adds the side's routes to the main listener and to the upload listener.
  virtual void Mount(httplib::Server& main, httplib::Server& upload) = 0;

  // Members of the start line this side contributes (name, URL), once the ports are known.
  virtual std::vector<std::pair<std::string, std::string>> StartLineFields() const = 0;

  // Handles the control fields meant for this side. Returns false when none of the fields was
  // one of its own; otherwise sets either `json` (a JSON object) or `error`.
  virtual bool Control(const Pairs& fields, std::string& json, std::string& error) = 0;

  // Forgets every user, token and album (files are removed by the storage).
  virtual void Reset() = 0;
};

}  // namespace skylift::sandbox
