/*
 * Builds the game client's path and its argument vector from the input, and checks that a name has
 * no folder part.
 */
#include "mainwnd/game_command.h"

namespace mainwnd {

namespace {

constexpr char16_t kDirect3D11[] = u"d3d11";

}  // namespace

std::u16string GameCommand::Text() const {
  std::u16string text = program;
  for (const std::u16string& arg : args) text += u" " + arg;
  return text;
}

std::u16string GameFolder(const std::u16string& root) {
  std::u16string folder = root;
  while (!folder.empty() && (folder.back() == u'/' || folder.back() == u'\\')) folder.pop_back();
  return folder + u"/game/";
}

GameCommand BuildGameCommand(const GameCommandInput& input) {
  GameCommand command;
  command.program = GameFolder(input.root) + input.process_name;
  if (!input.extras) return command;
  for (const std::u16string& param : input.launch_params) command.args.push_back(u"-" + param);
  // Only the exact value "d3d11" becomes an argument; any other graphics choice adds nothing.
  if (input.dx == kDirect3D11) command.args.push_back(u"-" + input.dx);
  if (!input.click_id.empty()) command.args.push_back(u"-ClickedId=" + input.click_id);
  return command;
}

bool IsPlainFileName(const std::u16string& name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  // The set is built with length 3 so that the NUL is part of it; built from the literal alone, it
  // would stop at the NUL.
  return name.find_first_of(std::u16string(u"/\\\0", 3)) == std::u16string::npos;
}

}  // namespace mainwnd
