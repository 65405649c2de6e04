#include "shell/history_commands.h"

#include "records/history.h"

namespace quintava {

Answer get_history() { return SerializedJson{history_reply()}; }

Answer delete_history(const std::optional<std::string>& id) { return done_or(delete_history_entries(id)); }

}  // namespace quintava
