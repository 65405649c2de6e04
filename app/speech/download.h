#pragma once
// Downloads an offline model file from the model repository into the models folder, reporting its
// progress to the settings window, and puts it in place in one step at the end.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quintava {

struct DownloadOptions {
  std::string repository;  // base address (host and owner path); empty: the build setting
  std::chrono::milliseconds stall{std::chrono::seconds(60)};  // give up after this long without data
};

// Fetches the model of `id` ("small" or "turbo"; any other text means "small"). Sends
// "model-progress" events with the fraction done to the "settings" window and a final 1.0.
// Answers nothing on success and the error text on failure. One download runs at a time.
std::optional<std::string> download_model(std::string_view id, const DownloadOptions& options = {});

// The part file that a download of `id` writes before it is moved into place.
std::filesystem::path model_part_path(std::string_view id);

}  // namespace quintava
