// The game client's command: the program in the game folder and its arguments, kept as an argument vector
// so that nothing in a launch parameter is ever read by a shell. The joined text is what the log and the
// start-failure notice show.
#pragma once

#include <string>
#include <vector>

namespace mainwnd {

struct GameCommand {
  std::u16string program;             // root + "/game/" + process name
  std::vector<std::u16string> args;   // "-" + each launch parameter, then the graphics and click-id pieces
  // The program and the arguments joined by one blank each, nothing quoted.
  std::u16string Text() const;
};

// What the command is built from. An empty click id adds nothing; extras false leaves out the launch
// parameters, the graphics choice and the click id (a start without the update check).
struct GameCommandInput {
  std::u16string root;
  std::u16string process_name;
  std::vector<std::u16string> launch_params;
  std::u16string dx;
  std::u16string click_id;
  bool extras = true;
};

GameCommand BuildGameCommand(const GameCommandInput& input);

// A file name with no folder part: not empty, no '/' or '\', no NUL, not "." or "..".
bool IsPlainFileName(const std::u16string& name);

// The folder that holds the game client: root + "/game/".
std::u16string GameFolder(const std::u16string& root);

}  // namespace mainwnd
