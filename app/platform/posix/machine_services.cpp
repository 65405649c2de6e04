/*
 * Fills six members of the shared platform structure with this system's own implementations and
 * leaves the others as they were.
 */
#include "platform/posix/machine_services.h"

#include "platform/posix/embedded_icon.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_processor.h"
#include "platform/posix/secret_service_credentials.h"
#include "platform/posix/uname_os_version.h"
#include "platform/posix/xdg_folders.h"

namespace quintava::platform {

// A second call puts new objects in place; holders of the earlier shared pointers keep the old
// ones.
void serve_machine_services(Platform& platform) {
  platform.folders = std::make_shared<XdgFolders>();
  platform.files = std::make_shared<PosixFiles>();
  platform.processor = std::make_shared<PosixProcessor>();
  platform.app_icon = std::make_shared<EmbeddedIcon>();
  platform.credentials = std::make_shared<SecretServiceCredentials>();
  platform.os_version = std::make_shared<UnameOsVersion>();
}

}  // namespace quintava::platform
