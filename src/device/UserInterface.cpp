/*
 * Fills a plain box request (OK button, no icon, centred, no parent) and shows it through the
 * given interface.
 */
#include "src/device/UserInterface.h"

namespace kx {
void ShowPlainMessage(UserInterface& ui, const std::string& text, const std::string& caption) {
    BoxRequest r;
    r.caption = caption;
    r.text = text;
    r.buttons = BoxButtons::Ok;
    r.icon = BoxIcon::None;
    r.centre = true;
    r.hasParent = false;
    ui.ShowBox(r);
}
}  // namespace kx
