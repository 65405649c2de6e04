#pragma once
// The program's dispatcher on a test's desktop host, as the program runs it: its command table, each
// window's list of the commands it may call, the tasks on `tasks`.
#include <memory>
#include <string_view>

#include <boost/asio/thread_pool.hpp>

#include "pages/config.h"
#include "platform/linux/gtk_host.h"
#include "shell/app_state.h"
#include "shell/command_table.h"
#include "shell/commands.h"
#include "shell/program_runtime.h"

namespace quintava::testing {

inline void serve_program_commands(const std::shared_ptr<platform::lnx::GtkHost>& host, const AppContext& context,
                                   const AppState& state, boost::asio::thread_pool& tasks) {
  CommandCheck allowed = [permissions = context.permissions](std::string_view command, std::string_view window) {
    return permissions.allows_program_command(command, window);
  };
  host->set_command_handler(
      make_command_handler(program_commands(program_sync_app()), host, state, tasks.get_executor(), std::move(allowed)));
}

}  // namespace quintava::testing
