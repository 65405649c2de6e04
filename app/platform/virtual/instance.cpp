// The single instance on this machine: an exclusive lock (flock) on a file in the user's runtime
// folder (else the data folder), named after the data folder and held until the process ends; the
// running instance is reached through its control surface, which page-host.json describes.
#include "platform/instance.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "base/json_reader.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/virtual/host_file.h"

namespace quintava::platform {
namespace {

// Names a text by the first 8 bytes of its SHA-256 as 16 lower-case hex digits, high half of each
// byte first: a byte 0x3f gives "3f".
std::string hex_digest(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < 8 && i < length; ++i) {
    hex += digits[digest[i] >> 4];
    hex += digits[digest[i] & 15];
  }
  return hex;
}

std::filesystem::path lock_folder(const std::filesystem::path& data_dir) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  // An unset, empty or relative value, or one that names no existing folder, falls through to the
  // data folder.
  if (runtime && *runtime && std::filesystem::path(runtime).is_absolute() &&
      std::filesystem::is_directory(runtime, ec))
    return runtime;
  return data_dir;
}

namespace http = boost::beast::http;

// One POST to the control surface on 127.0.0.1; true on status 200. Gives up after a few seconds.
bool control_post(int port, const std::string& token, const std::string& path) {
  boost::asio::io_context io;
  boost::beast::tcp_stream stream(io);
  http::request<http::string_body> request{http::verb::post, path, 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  request.set(http::field::authorization, "Bearer " + token);
  request.set(http::field::content_type, "application/json");
  request.body() = "{}";
  request.prepare_payload();
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  bool answered = false;
  // Set once for the whole exchange: connecting, writing and reading share these six seconds. The
  // stream applies its timeout to asynchronous operations only, hence the callbacks below.
  stream.expires_after(std::chrono::seconds(6));
  const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                                static_cast<unsigned short>(port));
  stream.async_connect(endpoint, [&](boost::beast::error_code ec) {
    if (ec) return;
    http::async_write(stream, request, [&](boost::beast::error_code ec, std::size_t) {
      if (ec) return;
      http::async_read(stream, buffer, response, [&](boost::beast::error_code ec, std::size_t) { answered = !ec; });
    });
  });
  // Runs the chain on this thread and returns when no step is left. A failed or timed-out step
  // starts no further one, so `answered` stays false.
  io.run();
  return answered && response.result() == http::status::ok;
}

// Reads the host file afresh on each call, so a retry sees a port and token written since the last
// one. A missing file reads as empty text.
bool try_show(const std::filesystem::path& data_dir, std::string_view label) {
  std::ifstream in(data_dir / host_file_name);
  std::stringstream text;
  text << in.rdbuf();
  nlohmann::json file;
  // A true result from parse_value counts as failure here. The object check must come before
  // value(), which throws on other types; an absent key becomes null and fails its type check.
  if (quintava::json::parse_value(text.str(), file) || !file.is_object() ||
      !file.value("port", nlohmann::json()).is_number_integer() || !file.value("control", nlohmann::json()).is_string())
    return false;
  const int port = file["port"].get<int>();
  const std::string token = file["control"].get<std::string>();
  const std::string base = "/__control/windows/" + std::string(label) + "/";
  // The first action that fails ends the attempt; a later attempt starts again at "show".
  for (const char* action : {"show", "unminimize", "focus"})
    if (!control_post(port, token, base + action)) return false;
  return true;
}

}  // namespace

std::variant<InstanceClaim, std::string> claim_instance(const std::filesystem::path& data_dir) {
  const auto folder = lock_folder(data_dir);
  // Without a runtime folder this is the data folder: made for the user alone, as every write makes it.
  (void)current().files->make_folders(folder);
  std::error_code ec;
  // Different spellings of one folder must give the same lock name, or two instances could both be
  // first. The weak form also accepts a folder that does not exist yet.
  auto canonical = std::filesystem::weakly_canonical(data_dir, ec);
  if (ec) canonical = std::filesystem::absolute(data_dir);
  const auto path = folder / ("quintava-" + hex_digest(canonical.string()) + ".lock");
  // Kept open, and so locked, until the process ends.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return "cannot open " + path.string() + ": " + std::strerror(errno);
  // Does not wait for a held lock. On success `fd` is deliberately left open, since closing it
  // would release the lock.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return InstanceClaim::first;
  // Saved first, because close() may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (error == EWOULDBLOCK) return InstanceClaim::running_elsewhere;
  return "cannot lock " + path.string() + ": " + std::strerror(error);
}

bool ask_running_instance_to_show(const std::filesystem::path& data_dir, std::string_view label,
                                  std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!try_show(data_dir, label)) {
    // Checked only after a failed try, so even zero patience gets one. With 250 ms and tries that
    // fail at once, they run at about 0, 100, 200 and 300 ms; a slow try can overrun the deadline.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

}  // namespace quintava::platform
