#pragma once
// Where the program keeps its files. Both the local and the roaming application-data folders of
// the user must be found; otherwise the files live in the current folder. Nothing is cached and
// nothing is created here.
#include <filesystem>
#include <optional>

namespace quintava {

// The project's own folder: roaming application data + "Quintava/Quintava", or nothing when
// either known folder cannot be found. The offline models lie in its "data/models".
std::optional<std::filesystem::path> project_folder();

// The data folder: `project_folder()` + "config", or "." when there is no project folder.
std::filesystem::path app_data_dir();

}  // namespace quintava
