// NSColorPanel: the shared colour panel's settings. There is no panel window of its own: the
// parameter editor's colour pickers are what the user sees.
#include "platform/appkit_controls.h"

NSColorPanel* NSColorPanel::sharedColorPanel() {
  // Lives as long as the process, like the platform's.
  static NSColorPanel* const panel = new NSColorPanel;
  return panel;
}
