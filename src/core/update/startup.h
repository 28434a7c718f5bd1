#pragma once
// What the launcher does at start: which game folder it works on, whether it
// runs in test mode, and whether it only restores the client.
#include <string>
#include <vector>

namespace yd {

struct startup {
  std::string root;               // the game folder
  std::vector<std::string> args;  // arguments after the program name, less a recognised --dir pair
  bool test = false;              // --dir was given: the saved folder is ignored, no self-update, no exe check
  std::string cfgPath;            // launcher.json, always beside the executable
  bool restore = false;           // the first argument is exactly "restore"
  std::string downloadLimit;      // the saved bandwidth limit as written ("2M"); "" for none
  std::string channel;            // the saved test channel as written ("beta"); "" for none
};

// The folder of the running executable, or "." when it cannot be told.
std::string exeDir();

// Settles the start-up values from the arguments after the program name and
// the executable's folder, reading launcher.json there.
startup settle(const std::vector<std::string>& args, const std::string& exeFolder);

// launcher.json holds one object {"game_folder": "...", "download_limit":
// "2M", "channel": "beta"}; the limit and the channel are written only when
// one is set. Reading a setting ignores the whole file on any problem and
// returns "" then.
std::string readGameFolder(const std::string& cfgPath);
std::string readDownloadLimit(const std::string& cfgPath);
std::string readChannel(const std::string& cfgPath);
// Replace launcher.json whole, keeping the other settings as the file has
// them; raise a failure with the system's text.
void writeGameFolder(const std::string& cfgPath, const std::string& folder);
void writeDownloadLimit(const std::string& cfgPath, const std::string& limit);
void writeChannel(const std::string& cfgPath, const std::string& channel);

// The text of launcher.json: compact, with "<", ">" and "&" escaped so the
// file is safe to embed in a page.
std::string launcherConfigText(const std::string& folder, const std::string& downloadLimit = "",
                               const std::string& channel = "");

}  // namespace yd
