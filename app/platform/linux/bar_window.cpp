#include "platform/linux/bar_window.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "platform/linux/window_options.h"

namespace quintava::platform::lnx {
namespace {

bool animations_off() {
  gboolean enabled = TRUE;
  if (GtkSettings* settings = gtk_settings_get_default())
    g_object_get(settings, "gtk-enable-animations", &enabled, nullptr);
  return !enabled;
}

// Whether the visual takes 32-bit words with red, green and blue in their low three bytes.
bool takes_argb_words(GdkVisual* visual) {
  const int depth = gdk_visual_get_depth(visual);
  guint32 red = 0, green = 0, blue = 0;
  gdk_visual_get_red_pixel_details(visual, &red, nullptr, nullptr);
  gdk_visual_get_green_pixel_details(visual, &green, nullptr, nullptr);
  gdk_visual_get_blue_pixel_details(visual, &blue, nullptr, nullptr);
  return (depth == 24 || depth == 32) && red == 0xff0000 && green == 0xff00 && blue == 0xff;
}

}  // namespace

struct BarWindow::Signals {
  // GTK paints nothing of its own (the window is not double-buffered): the bar's thread puts the
  // exposed frame, unless the canvas cannot, where GTK paints its picture.
  static gboolean on_draw(GtkWidget*, cairo_t* cr, BarWindow* self) {
    if (!self->picture_) {
      self->bar_->thread().expose();
      return TRUE;
    }
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, self->picture_.get(), 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    return TRUE;
  }
  static void on_unrealize(GtkWidget*, BarWindow* self) {
    BarSurface surface = self->surface();
    surface.canvas = {};  // its X window goes
    self->bar_->thread().set_surface(surface);
  }
  static void on_size_allocate(GtkWidget*, GdkRectangle*, BarWindow* self) { self->tell_frames(); }
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, BarWindow* self) {
    self->publish();
    return FALSE;
  }
  static gboolean on_map(GtkWidget*, GdkEvent*, BarWindow* self) {
    shape_frame(self->window_, self->state_.click_through);
    self->publish();
    return FALSE;
  }
  static void on_realize(GtkWidget*, BarWindow* self) {
    apply_window_functions(self->window_, self->config_);
    if (self->cut_) cut_to(self->window_, self->shape_.value_or(ShapeBox{}));
    self->tell_frames();
  }
  static gboolean on_delete(GtkWidget*, GdkEvent*, BarWindow*) { return TRUE; }  // the bar stays
  static void on_composited_changed(GdkScreen*, BarWindow* self) { self->follow_compositing(); }
};

BarWindow::BarWindow(const WindowConfig& config, const std::string& default_title, std::shared_ptr<NativeBar> bar,
                     std::function<void(const WindowState&)> changed, MainLoop::Poster loop)
    : config_(config), changed_(std::move(changed)), loop_(std::move(loop)), bar_(std::move(bar)) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), config_.title.value_or(default_title).c_str());
  area_ = gtk_drawing_area_new();
  gtk_container_add(GTK_CONTAINER(window_), area_);
  gtk_widget_show(area_);
  apply_window_options(window_, area_, config_);
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_)))
    gtk_widget_set_visual(window_, visual);
  gtk_widget_set_app_paintable(window_, TRUE);
  // Drawn straight on the window, so that GTK's own painting of an exposure (a buffer cleared to
  // the background) does not cover the frame the bar's thread puts.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_widget_set_double_buffered(window_, FALSE);
  gtk_widget_set_double_buffered(area_, FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  bar_->thread().attach(std::make_unique<BarFrames>(config_.width, config_.height, animations_off(), needs()));
  bar_->attach(this, alive_, loop_);
  g_signal_connect(area_, "draw", G_CALLBACK(Signals::on_draw), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(Signals::on_delete), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(Signals::on_configure), this);
  g_signal_connect(window_, "size-allocate", G_CALLBACK(Signals::on_size_allocate), this);
  g_signal_connect(window_, "realize", G_CALLBACK(Signals::on_realize), this);
  g_signal_connect(window_, "unrealize", G_CALLBACK(Signals::on_unrealize), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(Signals::on_map), this);
  g_signal_connect(gtk_widget_get_screen(window_), "composited-changed", G_CALLBACK(Signals::on_composited_changed),
                   this);
  apply_look();
  state_.label = config_.label;
  state_.title = gtk_window_get_title(GTK_WINDOW(window_));
  state_.always_on_top = config_.always_on_top;
}

BarWindow::~BarWindow() {
  alive_.reset();  // nothing the bar's thread posts runs from here on
  bar_->thread().set_surface(BarSurface{});  // nor does it draw on the window
  g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(window_), this);
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(area_, this);
  gtk_widget_destroy(window_);
}

// What the frames ask of the window is done on the event loop, while the window lives.
BarFrames::Needs BarWindow::needs() {
  // The frames outlive the window (they are the bar's thread's): what they ask holds nothing of it
  // but its address, used on the event loop while the window lives.
  auto on_loop = [this, alive = std::weak_ptr<int>(alive_), loop = loop_](std::function<void(BarWindow&)> work) {
    loop.post([this, alive, work = std::move(work)] {
      if (alive.lock()) work(*this);
    });
  };
  BarFrames::Needs needs;
  needs.shape_changed = [on_loop](const ShapeBox& box) { on_loop([box](BarWindow& bar) { bar.update_shape(box); }); };
  needs.hide = [on_loop] { on_loop([](BarWindow& bar) { bar.hide_if_hidden(); }); };
  needs.draw = [on_loop](const CanvasArea& area, CanvasPicture picture) {
    on_loop([area, picture = std::move(picture)](BarWindow& bar) {
      bar.picture_ = picture;
      // Without a picture the canvas puts its pixels again: an exposure of the whole goes to it.
      if (!picture) return gtk_widget_queue_draw(bar.area_);
      gtk_widget_queue_draw_area(bar.area_, area.x, area.y, area.width, area.height);
    });
  };
  return needs;
}

BarSurface BarWindow::surface() const {
  BarSurface surface;
  surface.visible = gtk_widget_get_visible(window_);
  surface.cut = cut_;
  CanvasTarget& canvas = surface.canvas;
  canvas.width = gtk_widget_get_allocated_width(window_);
  canvas.height = gtk_widget_get_allocated_height(window_);
  canvas.scale = gtk_widget_get_scale_factor(window_);
  GdkWindow* window = gtk_widget_get_window(window_);
  canvas.realized = window && gtk_widget_get_realized(window_);
  if (canvas.realized && GDK_IS_X11_WINDOW(window)) {
    GdkVisual* visual = gdk_window_get_visual(window);
    canvas.window = static_cast<std::uint32_t>(GDK_WINDOW_XID(window));
    canvas.depth = gdk_visual_get_depth(visual);
    canvas.argb_words = takes_argb_words(visual);
  }
  return surface;
}

void BarWindow::tell_frames() { bar_->thread().set_surface(surface()); }

// A compositing manager blends the window with what lies under it, GPU or not (the program draws
// the bar itself); only without one is it opaque and cut to the capsule.
bool BarWindow::cut_here() const { return !screen_composited(window_); }

void BarWindow::apply_look() {
  cut_ = cut_here();
  tell_frames();
  shape_.reset();
  if (!cut_) cut_to(window_, std::nullopt);
  else if (wanted_shape_) update_shape(*wanted_shape_);
  gtk_widget_queue_draw(area_);
}

// A compositing manager started or ended: the window takes the look that fits once it is hidden
// (at once when it is).
void BarWindow::follow_compositing() {
  if (cut_ == cut_here()) return;
  look_outdated_ = gtk_widget_get_visible(window_);
  if (!look_outdated_) apply_look();
}

void BarWindow::update_shape(const ShapeBox& box) {
  wanted_shape_ = box;
  if (!cut_) return;
  if (shape_ && same_cut(*shape_, box))
    return;
  shape_ = box;
  cut_to(window_, box);
}

// The bar's state may have left "hidden" since its thread found the hiding due.
void BarWindow::hide_if_hidden() {
  if (bar_->thread().hidden()) hide();
}

void BarWindow::show() {
  gtk_widget_show(window_);
  publish();
  tell_frames();
}

void BarWindow::hide() {
  gtk_widget_hide(window_);
  tell_frames();
  if (look_outdated_) {
    look_outdated_ = false;
    apply_look();
  }
  publish();
}

void BarWindow::minimize() {
  if (config_.minimizable) gtk_window_iconify(GTK_WINDOW(window_));
}

void BarWindow::unminimize() { gtk_window_deiconify(GTK_WINDOW(window_)); }

void BarWindow::move(int x, int y) {
  move_window(window_, x, y);
  publish();
}

void BarWindow::set_click_through(bool on) {
  state_.click_through = on;
  set_input_through(window_, on);
  publish();
}

void BarWindow::publish() {
  read_placement(window_, state_);
  if (changed_) changed_(state_);
}

}  // namespace quintava::platform::lnx
