// The parameters window: a floating panel holding the composition parameter editor bound to the
// player's renderer, shown by the application menu's parameters command (and the composition's
// "parametersWindowVisible"), faded out by its close button and taken off the screen a second
// later. "zediravi.ov.parameters" decides whether it exists (0: no) and its look (1: utility
// panel; any other value: heads-up panel, dark, with white labels).
//
// States: Absent (setting 0, or nothing to edit: every operation is a no-op), Hidden (off
// screen, alpha 0), Shown (on screen, fading in to alpha 1, key), Closing (fading out, the
// close pending for a second, "parametersVisible" already false). `parameters:` leads from
// Hidden and Closing to Shown, cancelling a pending close; the close button from Shown to
// Closing; the delayed close from Closing to Hidden.
//
// Entries (main thread):
//   setUpParametersWindow(self, screen)   set-up, after the renderer exists and before the
//                                         restore pass: the editor (whenever the setting is
//                                         non-zero) and the panel (when the editor has anything to
//                                         show), placed on `screen`, the frame of the screen the
//                                         player window started on. A panel the window system
//                                         refuses leaves the player without one (Absent).
//                                         Again after the renderer was replaced (a source played
//                                         anew): the editor shows the new renderer's inputs, and
//                                         the panel is made now if it was not and they are some
//   keepParametersWindowAbove(self)       the panel one level above the player window, when it
//                                         is not there already; called wherever the player
//                                         window's level may have changed
//   whitenStaticTextFields(view)          the heads-up look's label colour, depth first over the
//                                         views under `view` as they are now
//   parametersWindowContentRect(screen)   the panel's content rectangle: 300 × 400 centred a
//                                         quarter of the way across `screen`, half-way up
//   addParametersWindowMethods(cls)       RunnerController's methods, by selector:
//     -parameters:                        void (id, SEL, id sender)
//     -windowShouldClose:                 BOOL (id, SEL, id window): NO for the panel (it fades
//                                         out and closes later), YES for any other window
//     -showHelp:                          void (id, SEL, id sender): the main bundle's "helpURL"
//                                         through the workspace; nothing for an address shorter
//                                         than 8 characters, missing or malformed
//     -compositionParameterView:shouldDisplayParameterWithKey:attributes:
//                                         BOOL (id, SEL, id view, const std::string& key,
//                                         const Value& attributes): the input filter
// Nothing here logs: each of these fails by doing nothing.
#pragma once

#include "platform/appkit.h"
#include "platform/objc_runtime.h"

struct RunnerController;

// The editor's frame and the panel's content size.
inline constexpr NSSize kParametersWindowSize{300, 400};
// The panel's style masks: titled, closable, utility panel; plus the heads-up look.
inline constexpr uint64_t kParametersPanelMask =
    NSTitledWindowMask | NSClosableWindowMask | NSUtilityWindowMask;
inline constexpr uint64_t kParametersHUDPanelMask = kParametersPanelMask | NSHUDWindowMask;
// How long the panel stays on screen, fading out, after its close button.
inline constexpr double kParametersCloseDelay = 1.0;

NSRect parametersWindowContentRect(NSRect screen);
void setUpParametersWindow(RunnerController* self, NSRect screen);
void keepParametersWindowAbove(RunnerController* self);
void whitenStaticTextFields(NSView* view);
void addParametersWindowMethods(Class cls);
