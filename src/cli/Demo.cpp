#include "App.h"
namespace skylift::cli { int CmdDemo(const std::vector<std::string>&) { return 2; } }
