// OVParameterView: a stand-alone view listing a renderer's published inputs, one row per input
// from the top down, each with its display name in a right-aligned label on the left half of
// the row. Nothing in the player creates it; the parameters window uses the composition
// framework's own parameter view.
//
// Runtime class "OVParameterView" (superclass "NSContainerView"). Methods (main thread):
//   -initWithFrame:                 id (id, SEL, NSRect); null (the object released by the base)
//                                   when the base view fails; resizes its subviews with itself
//   -setRenderer:                   void (id, SEL, id renderer); keeps the renderer (taking the
//                                   new reference before giving up the old), sizes the view from
//                                   the labels and adds the rows. Rows of an earlier renderer
//                                   stay. Inputs whose keys begin "_protocolInput" get no row
//                                   and are not measured; structure inputs are measured but get
//                                   no row, so the view is then taller than its rows.
//   -renderer                       id (id, SEL); not retained for the caller
// The renderer is given up when the view goes. Labels are measured with the label font at the
// system font size through the installed font metrics.
#pragma once

#include "platform/appkit_controls.h"

struct OVParameterView : NSContainerView {
  ~OVParameterView() override;

  id renderer = nullptr;  // QCRenderer, owned
};

// Constants of the layout.
inline constexpr const char* kSkippedInputPrefix = "_protocolInput";
inline constexpr float kParameterViewWidthFactor = 2.5f;
inline constexpr double kImageRowHeight = 64;
inline constexpr double kParameterRowWidth = 320;
inline constexpr double kParameterLabelWidth = 160;
