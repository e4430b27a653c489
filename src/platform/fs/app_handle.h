// Where the program's per-user folders are on this desktop: the application
// data folder (the XDG config home joined with the application identifier)
// and the user's Documents folder (the XDG user dir DOCUMENTS).
//
// Nothing is cached: every call reads the environment and user-dirs.dirs
// afresh, like the known-folder lookups these stand in for. Neither call
// creates a folder.
//
//   fs::AppHandle app;
//   Result<std::string> dir = app.app_data_dir(); // ~/.config/app.tolvi.desktop
#pragma once

#include "base/result.h"

#include <string>

namespace tolvi::fs {

class AppHandle {
public:
  explicit AppHandle(std::string identifier = "app.tolvi.desktop")
      : identifier_(std::move(identifier)) {}

  // $XDG_CONFIG_HOME (when absolute) or $HOME/.config, joined with the
  // identifier. Fails with "unknown path" when no home folder is known.
  Result<std::string> app_data_dir() const;

  // XDG_DOCUMENTS_DIR from $XDG_CONFIG_HOME/user-dirs.dirs, else
  // $HOME/Documents. Fails with "unknown path" when no home folder is known.
  Result<std::string> documents_dir() const;

private:
  std::string identifier_;
};

} // namespace tolvi::fs
