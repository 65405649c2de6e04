// The application icon in the window and tray models.
#include <gtest/gtest.h>

#include "platform/machine/embedded_icon.h"
#include "platform/tray_model.h"
#include "platform/virtual/window_model.h"

namespace quintava::platform {
namespace {

TEST(AppIconTest, EveryWindowShowsTheDefaultIconAndTheTrayItsImage) {
  // A missing icon must stop the test here: two empty optionals compare equal, so the checks below
  // would pass without any image.
  const auto icon = EmbeddedIcon().load_default_icon();
  ASSERT_TRUE(icon.has_value());

  WindowConfig settings, pill;
  settings.label = "settings";
  pill.label = "pill";
  WindowModel windows({settings, pill}, Monitor{}, icon);
  for (const auto& state : windows.states()) EXPECT_EQ(state.icon, icon) << state.label;
  // Without the icon argument a window has none, so the icons above come from the one passed in.
  EXPECT_EQ(WindowModel({settings}, Monitor{}).state("settings")->icon, std::nullopt);

  TrayModel tray;
  ASSERT_TRUE(tray.create(TrayIcon{"main", "Quintava", {}, icon}));
  EXPECT_EQ(tray.icon()->image, icon);
}

}  // namespace
}  // namespace quintava::platform
