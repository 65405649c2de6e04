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

// Takes the program's folders and files away from every other local user, keeping the user's own
// access: the maker's folder, the project folder and everything below it (the stored records, the
// models, the downloaded installers); symbolic links are left alone. What the program makes is the
// user's alone already; this mends what was made before. Failures are left as they are. Run at
// start-up.
void keep_data_private();

// Removes the temporary files of the data folder's records that a program ended in the middle of
// a write (killed, or the machine off) left behind: regular files named after the records'
// temporary names with a number (`is_numbered_temporary`), in the data folder itself. Run at start-up
// by the one instance that uses the data folder, before anything is written. Failures are left as
// they are.
void remove_left_temporaries();

}  // namespace quintava
