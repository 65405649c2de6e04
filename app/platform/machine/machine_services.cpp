/*
 * Chooses the concrete class behind each machine service and returns them together in one
 * Platform. Each call makes new objects, so code that is to share them must copy the pointers from
 * one result.
 */
#include "platform/machine/machine_services.h"

#include "platform/machine/embedded_icon.h"
#include "platform/machine/kernel_version.h"
#include "platform/machine/posix_files.h"
#include "platform/machine/posix_processor.h"
#include "platform/machine/secret_service_credentials.h"
#include "platform/machine/steady_clock.h"
#include "platform/machine/xdg_folders.h"

namespace quintava::platform {

Platform machine_platform() {
  Platform platform;
  platform.folders = std::make_shared<XdgFolders>();
  // Made without an argument, so its flushes go through the real fsync.
  platform.files = std::make_shared<PosixFiles>();
  platform.processor = std::make_shared<PosixProcessor>();
  platform.app_icon = std::make_shared<EmbeddedIcon>();
  platform.credentials = std::make_shared<SecretServiceCredentials>();
  platform.os_version = std::make_shared<KernelVersion>();
  platform.clock = std::make_shared<SteadyClock>();
  return platform;
}

}  // namespace quintava::platform
