#include <QtGlobal>

// The icons are compiled into the static GUI library; a static library's resources must be
// registered by hand before the first window.
void SkyliftInitGuiResources() { Q_INIT_RESOURCE(icons); }
