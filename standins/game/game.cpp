// Stand-in game client. Shows a window with its version (the first line of "game_version.txt" beside the
// program, else "unknown") and the arguments it was started with, and ends when the window is closed or,
// with an argument "-seconds=N", after N seconds. When QUOR_STANDIN_RECORD names a file, the program
// appends one line to it: "game" and each argument, separated by tabs. Without a display it only waits.
#include <gtk/gtk.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string ProgramFolder() {
  char buffer[PATH_MAX] = {};
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  std::string path = length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string ReadVersion() {
  std::ifstream file(ProgramFolder() + "/game_version.txt");
  std::string line;
  if (!std::getline(file, line) || line.empty()) return "unknown";
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 0;
  std::string arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    arguments += (i > 1 ? " " : "") + arg;
    if (arg.rfind("-seconds=", 0) == 0) seconds = std::atoi(arg.c_str() + 9);
  }
  if (const char* record = std::getenv("QUOR_STANDIN_RECORD")) {
    std::ofstream out(record, std::ios::app);
    out << "game";
    for (int i = 1; i < argc; ++i) out << '\t' << argv[i];
    out << '\n';
  }
  const std::string version = ReadVersion();
  if (!gtk_init_check(&argc, &argv)) {
    sleep(static_cast<unsigned>(seconds > 0 ? seconds : 5));
    return 0;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Game");
  gtk_window_set_default_size(GTK_WINDOW(window), 480, 160);
  const std::string text = "Version " + version + "\n" + (arguments.empty() ? "(no arguments)" : arguments);
  gtk_container_add(GTK_CONTAINER(window), gtk_label_new(text.c_str()));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (seconds > 0)
    g_timeout_add_seconds(static_cast<guint>(seconds), +[](gpointer) -> gboolean {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }, nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
