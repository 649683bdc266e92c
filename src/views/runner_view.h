// RunnerView: the player window's content view. It draws nothing itself (the drawing context
// renders into it); it collects the user's input events on the main thread for the render
// pass, which takes one per frame on the display-link thread, hands dropped files to the
// controller and ends the player on Esc when the player's Esc-to-exit setting is on.
//
// Runtime class "RunnerView" (superclass "NSView"). Methods (thread; ownership; failure):
//   +new                            main; the caller owns the view; initWithFrame: with a zero
//                                   rectangle
//   -initWithFrame:                 id (id, SEL, NSRect); main; null (and the object released
//                                   by the base) when the base view fails. Routes the 21 plain
//                                   event handlers to enqueueEvent: on the view's class; a
//                                   handler the class already implements itself is left alone
//   -enqueueEvent: and keyDown:, keyUp:, flagsChanged:, mouseDown:, mouseUp:, rightMouseDown:,
//    rightMouseUp:, otherMouseDown:, otherMouseUp:, scrollWheel:, tabletPoint:,
//    tabletProximity:, beginGestureWithEvent:, endGestureWithEvent:, magnifyWithEvent:,
//    rotateWithEvent:, swipeWithEvent:, touchesBeganWithEvent:, touchesMovedWithEvent:,
//    touchesCancelledWithEvent:, touchesEndedWithEvent:
//                                   void (id, SEL, id event); main; the queue takes its own
//                                   reference; a key-down Esc terminates the application first
//                                   when escToExit is on; a null event is ignored
//   -mouseMoved:, -mouseDragged:, -rightMouseDragged:, -otherMouseDragged:
//                                   void (id, SEL, id event); main; dropped when the newest
//                                   queued event already has the handler's type
//   -nextQueuedEvent                id (id, SEL); display-link thread; the oldest event, which
//                                   the caller owns, or null when the queue is empty
//   -draggingEntered:               uint64_t (id, SEL, const NSDraggingInfo*); main; copy when
//                                   the source allows generic, else none
//   -prepareForDragOperation:       BOOL (id, SEL, const NSDraggingInfo*); YES
//   -performDragOperation:          BOOL (id, SEL, const NSDraggingInfo*); main; sends
//                                   droppedFiles: (void (id, SEL, const std::vector<std::string>&))
//                                   to the controller when a path arrived; YES in every case
//   -acceptsFirstResponder, -becomeFirstResponder, -resignFirstResponder
//                                   BOOL (id, SEL); YES
//   -acceptsFirstMouse:             BOOL (id, SEL, id event); YES: the click that brings the
//                                   window forward reaches the composition too
//   -controller, -setController:    id (id, SEL) / void (id, SEL, id); main; not retained
//
// Events still queued when the view goes are released unread.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/appkit.h"
#include "platform/spin_lock.h"

struct RunnerController;

// Events waiting for the render pass, oldest first, one reference held per event. A ring over
// a power-of-two buffer: the render pass takes from the front every frame, and once the buffer
// has grown to the longest backlog seen nothing allocates any more. Not synchronised: the
// view's lock guards it.
class EventQueue {
 public:
  EventQueue() = default;
  ~EventQueue();
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  size_t count() const { return count_; }
  // The newest event, or null when the queue is empty.
  NSEvent* lastObject() const;
  // Appends at the end and retains the event.
  void addObject(NSEvent* event);
  // Removes the oldest event and hands the queue's reference to the caller; null when empty.
  NSEvent* takeFirstObject();

 private:
  void grow();

  std::vector<NSEvent*> slots_;  // size is zero or a power of two
  size_t head_ = 0;
  size_t count_ = 0;
};

struct RunnerView : NSView {
  RunnerController* controller = nullptr;  // not owned
  OSSpinLock eventQueueLock;
  EventQueue eventQueue;
};
