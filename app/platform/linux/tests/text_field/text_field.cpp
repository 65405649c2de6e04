// A small real text application for the desktop tests: one window with a GTK text view, which
// types, pastes, copies and selects as any GTK application does. It is steered through JSON lines
// on standard input and reports through JSON lines on standard output:
//   {"op":"set","text":T}             replaces the text; the caret goes to the end
//   {"op":"select","from":A,"to":B}   selects the characters from A to B (the caret at B)
//   {"op":"copy","text":T}            puts T on the CLIPBOARD: this application becomes its owner
//   {"op":"read"}                     reads the CLIPBOARD's text: {"clipboard":T} or {"clipboard":null}
//   {"op":"present"}                  asks for the focus
// It reports {"ready":true,"window":XID} once its window has the focus (a window of a Wayland
// compositor: {"ready":true,"window":0} once it is shown), and {"text":T,"caret":N,"anchor":M} after every change of the text or the
// selection. It ends when its input ends.
// Arguments: [--title TITLE] [--class CLASS] [--wayland] (a window of the Wayland compositor of
// $WAYLAND_DISPLAY instead of the X display).
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

namespace {

GtkWidget* window = nullptr;
GtkTextBuffer* buffer = nullptr;
std::string last_report;
bool ready = false;

void say(const nlohmann::json& line) {
  std::string text = line.dump() + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void report_text() {
  GtkTextIter start, end, caret, anchor;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gtk_text_buffer_get_iter_at_mark(buffer, &caret, gtk_text_buffer_get_insert(buffer));
  gtk_text_buffer_get_iter_at_mark(buffer, &anchor, gtk_text_buffer_get_selection_bound(buffer));
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
  nlohmann::json line{{"text", text},
                      {"caret", gtk_text_iter_get_offset(&caret)},
                      {"anchor", gtk_text_iter_get_offset(&anchor)}};
  g_free(text);
  auto dumped = line.dump();
  if (dumped == last_report) return;
  last_report = dumped;
  say(line);
}

void on_changed(GtkTextBuffer*, gpointer) { report_text(); }
void on_mark_set(GtkTextBuffer*, GtkTextIter*, GtkTextMark*, gpointer) { report_text(); }

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer) {
  if (!ready) {
    ready = true;
    GdkWindow* own = gtk_widget_get_window(window);
    say({{"ready", true}, {"window", GDK_IS_X11_WINDOW(own) ? GDK_WINDOW_XID(own) : 0}});
  }
  return FALSE;
}

// A compositor without a keyboard gives no window the keyboard focus to report.
gboolean on_map(GtkWidget*, GdkEvent*, gpointer) {
  if (!ready && !GDK_IS_X11_WINDOW(gtk_widget_get_window(window))) {
    ready = true;
    say({{"ready", true}, {"window", 0}});
  }
  return FALSE;
}

void on_clipboard_text(GtkClipboard*, const gchar* text, gpointer) {
  say({{"clipboard", text ? nlohmann::json(text) : nlohmann::json(nullptr)}});
}

void run(const nlohmann::json& command) {
  const std::string op = command.value("op", "");
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (op == "set") {
    const std::string text = command.value("text", "");
    gtk_text_buffer_set_text(buffer, text.c_str(), static_cast<gint>(text.size()));
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(buffer, &end);
    gtk_text_buffer_place_cursor(buffer, &end);
  } else if (op == "select") {
    GtkTextIter from, to;
    gtk_text_buffer_get_iter_at_offset(buffer, &from, command.value("from", 0));
    gtk_text_buffer_get_iter_at_offset(buffer, &to, command.value("to", 0));
    gtk_text_buffer_select_range(buffer, &to, &from);
  } else if (op == "copy") {
    const std::string text = command.value("text", "");
    gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
    say({{"copied", true}});
  } else if (op == "read") {
    gtk_clipboard_request_text(clipboard, on_clipboard_text, nullptr);
  } else if (op == "present") {
    gtk_window_present(GTK_WINDOW(window));
  }
  report_text();
}

gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer) {
  if (condition & G_IO_IN) {
    gchar* line = nullptr;
    gsize length = 0;
    const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_NORMAL && line) {
      auto command = nlohmann::json::parse(std::string(line, length), nullptr, false);
      if (command.is_object()) run(command);
    }
    g_free(line);
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
      gtk_main_quit();
      return FALSE;
    }
    return TRUE;
  }
  gtk_main_quit();  // the test's end of the pipe is closed
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  std::string title = "Quintava test field", wm_class = "Quintava-text-field";
  bool wayland = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--wayland") == 0) wayland = true;
    if (i + 1 == argc) break;
    if (std::strcmp(argv[i], "--title") == 0) title = argv[++i];
    else if (std::strcmp(argv[i], "--class") == 0) wm_class = argv[++i];
  }
  gdk_set_allowed_backends(wayland ? "wayland" : "x11");
  g_set_prgname(wm_class.c_str());
  gdk_set_program_class(wm_class.c_str());
  gtk_init(&argc, &argv);

  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 480, 240);
  GtkWidget* view = gtk_text_view_new();
  buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(buffer, "changed", G_CALLBACK(on_changed), nullptr);
  g_signal_connect(buffer, "mark-set", G_CALLBACK(on_mark_set), nullptr);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, nullptr);

  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  gtk_window_present(GTK_WINDOW(window));
  gtk_main();
  return 0;
}
