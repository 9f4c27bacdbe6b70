// What the General settings tab asks of the core beyond the option stores: where recordings go and
// whether frames are drawn as textures. Both follow the local options the tab writes, so a change
// reads back as a real core's would.
#include <cstdlib>

#include "standin_state.h"

namespace kestrine::standin {

namespace {

std::string localText(Core& core, const std::string& key) {
  const Json v = core.readStore({"local", key});
  return v.is_string() ? v.get<std::string>() : std::string();
}

}  // namespace

void addGeneralSettingsHandlers(Core& core, std::unordered_map<std::string, Handler>& h) {
  // The chosen folder, else the user's videos folder (not created: the tab tells whether it exists).
  h["main_video_save_directory"] = [&core](const Request&) {
    std::string dir = localText(core, "video-save-directory");
    if (dir.empty()) {
      const char* home = std::getenv("HOME");
      dir = std::string(home != nullptr ? home : "") + "/Videos/Kestrine";
    }
    return Answer{Json(dir)};
  };
  h["main_get_use_texture_render"] = [&core](const Request&) {
    return Answer{Json(localText(core, "use-texture-render") == "Y")};
  };
}

}  // namespace kestrine::standin
