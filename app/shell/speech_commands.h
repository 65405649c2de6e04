#pragma once
// The commands of the speech services: the offline models (at once), the microphone list (a task:
// it waits on the sound server), the model download, the key test and the sample clean-up (tasks:
// each waits on the network).
#include <string>

#include "shell/command_table.h"

namespace quintava {

// The names of the input devices; empty when they cannot be listed. Asked on a blocking thread:
// the page asks whenever the settings window is shown or comes forward, and a sound server that
// stalls (busy, or starting) must hold the answer, never the event loop that draws every window.
Task<Answer> devices();

// The offline models, in table order, with whether each is downloaded.
Answer models();

// Downloads the offline model of `id`, reporting progress to the settings window; the download's
// error text when it fails.
Task<Answer> download_model_command(AppHandle app, std::string id);

// One tiny chat request with the stored key of the chosen provider: "Key works (PROVIDER)" for
// any reply, else the cloud error text; a key the keyring holds but cannot give (locked, or not
// answering) is said so, not taken for a missing one.
Task<Answer> test_key(AppState state);

// The clean-up road of a dictation on `text` with the current settings and no focused
// application; the finished text alone.
Task<Answer> try_cleanup(AppState state, std::string text);

}  // namespace quintava
