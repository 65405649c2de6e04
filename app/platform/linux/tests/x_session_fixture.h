#pragma once
// The set-up of the tests that paste into the test text application on the X display: the platform's
// keyboard, key output, clipboard, focused window and sound are the session's, and the text
// application has the focus. The clock stays the platform's, the real one (an application needs the
// fixed waits around a paste to take it).
#include <gtest/gtest.h>

#include "platform/linux/linux_desktop.h"
#include "platform/linux/tests/x_desktop.h"
#include "platform/platform.h"

namespace quintava::platform::lnx {

class XSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_X_DESKTOP();
    saved_ = current();
    serve_session_services(current());
    ASSERT_TRUE(field_.wait_focused());
  }
  void TearDown() override {
    if (saved_.clock) current() = saved_;
  }

  Platform saved_;
  testing::TextField field_;
};

}  // namespace quintava::platform::lnx
