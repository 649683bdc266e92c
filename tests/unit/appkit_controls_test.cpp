// Views holding views: where autoresizing puts a subview, when a superview's frame change moves
// its subviews, and who holds them; text measuring without font metrics.
#include "platform/appkit_controls.h"

#include <gtest/gtest.h>

namespace {

StrongRef<NSContainerView> makeView(NSRect frame, uint64_t mask = NSViewNotSizable) {
  id view = class_createInstance(NSContainerView::viewClass());
  view = objc_send<id, NSRect>(view, ZZ_SEL("initWithFrame:"), frame);
  auto ref = StrongRef<NSContainerView>::adopt(static_cast<NSContainerView*>(view));
  ref->setAutoresizingMask(mask);
  return ref;
}

TEST(AppKitControls, AutoresizingSharesTheChangeAmongTheFlexibleParts) {
  // A 100 x 100 superview grows to 160 x 70; the subview sits at (10, 20), 40 x 30, so its
  // margins are 10 and 50 across and 20 and 50 up.
  const NSRect frame = NSMakeRect(10, 20, 40, 30);
  const NSSize before{100, 100}, after{160, 70};
  struct Case {
    const char* name;
    uint64_t mask;
    NSRect expected;
  };
  const Case cases[] = {
      {"nothing flexible", NSViewNotSizable, frame},
      {"top margin: keeps its distance from the bottom", NSViewMaxYMargin, frame},
      {"bottom margin: keeps its distance from the top", NSViewMinYMargin,
       NSMakeRect(10, -10, 40, 30)},
      {"width", NSViewWidthSizable, NSMakeRect(10, 20, 100, 30)},
      {"height", NSViewHeightSizable, NSMakeRect(10, 20, 40, 0)},
      {"both side margins, in proportion (10 : 50)", NSViewMinXMargin | NSViewMaxXMargin,
       NSMakeRect(20, 20, 40, 30)},
      {"left margin and width, in proportion (10 : 40)", NSViewMinXMargin | NSViewWidthSizable,
       NSMakeRect(22, 20, 88, 30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(autoresizedFrame(frame, c.mask, before, after), c.expected);
  }
  // Parts of no length share the change equally.
  EXPECT_EQ(autoresizedFrame(NSMakeRect(0, 0, 0, 0), NSViewMinXMargin | NSViewWidthSizable,
                             NSSize{0, 0}, NSSize{10, 0}),
            NSMakeRect(5, 0, 5, 0));
}

TEST(AppKitControls, AFrameChangeMovesSubviewsWhenTheViewAutoresizesThem) {
  struct Case {
    const char* name;
    bool autoresizes;
    NSRect child, grandchild;
  };
  const Case cases[] = {
      {"autoresizing", true, NSMakeRect(0, 0, 150, 50), NSMakeRect(0, 0, 150, 50)},
      {"not autoresizing", false, NSMakeRect(0, 50, 50, 50), NSMakeRect(0, 0, 50, 50)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StrongRef<NSContainerView> parent = makeView(NSMakeRect(0, 0, 100, 100));
    // Pinned to the top and as wide as the parent allows; it holds a view that grows with it.
    StrongRef<NSContainerView> child =
        makeView(NSMakeRect(0, 50, 50, 50), NSViewMinYMargin | NSViewWidthSizable);
    StrongRef<NSContainerView> grandchild = makeView(NSMakeRect(0, 0, 50, 50), NSViewWidthSizable);
    parent->setAutoresizesSubviews(c.autoresizes);
    parent->addSubview(child.get());
    child->addSubview(grandchild.get());
    objc_send<void, NSRect>(parent.get(), ZZ_SEL("setFrame:"), NSMakeRect(7, 7, 200, 50));
    EXPECT_EQ(parent->frame, NSMakeRect(7, 7, 200, 50));
    EXPECT_EQ(child->frame, c.child);
    EXPECT_EQ(grandchild->frame, c.grandchild);
  }
}

TEST(AppKitControls, SubviewsAreHeldUntilTheirSuperviewGoes) {
  StrongRef<NSContainerView> parent = makeView(NSMakeRect(0, 0, 10, 10));
  StrongRef<NSContainerView> child = makeView(NSMakeRect(0, 0, 5, 5));
  parent->addSubview(child.get());
  parent->addSubview(nullptr);
  parent->addSubview(parent.get());
  ASSERT_EQ(parent->subviews().size(), 1u);
  EXPECT_EQ(child->retainCount.load(), 2);
  parent.reset();
  EXPECT_EQ(child->retainCount.load(), 1);
}

TEST(AppKitControls, WithoutFontMetricsTextMeasuresNothing) {
  FontMetricsProvider* previous = currentFontMetricsProvider();
  setFontMetricsProvider(nullptr);
  NSSize size = sizeWithAttributes("Speed", {{NSFontAttributeName, NSFont::labelFontOfSize(13)}});
  setFontMetricsProvider(previous);
  EXPECT_EQ(size, (NSSize{0, 0}));
}

}  // namespace
