#include "liveTesting.h"

#include <gtest/gtest.h>
#include <png.h>

#include <stdexcept>

namespace nqp::testing {

live::SessionSetup liveSetup(const std::string& sceneFile) {
  live::SessionSetup options;
  options.shading.sceneFile = sceneFile;
  options.shading.library = NQ_SHADER_PATH;
  options.shading.probeProgram = NQ_NQPREVIEW;
  options.shading.helpersFile = NQ_HELPERS_FILE;
  options.shading.includeDirectories = {NQ_SHADER_DIR};
  options.stage.render.width = 48;
  options.stage.render.height = 32;
  options.stage.render.samplesPerPixel = 4;
  return options;
}

RunningServer::RunningServer(const live::SessionSetup& options, server::ServerLimits limits,
                             const serve::Keeping& keeping)
    : server_(options, limits, keeping),
      port_(server_.start("127.0.0.1", 0)),
      client_("127.0.0.1", port_) {
  client_.setDefaultHeaders({{"X-NQ-Token", server_.token()}});
  client_.setReadTimeout(std::chrono::seconds(30));
}

RunningServer::~RunningServer() { server_.stop(); }

json RunningServer::getJson(const std::string& path) {
  const Result answer = client_.get(path);
  if (!answer) throw std::runtime_error("GET " + path + ": no answer");
  if (answer->status != 200) {
    throw std::runtime_error("GET " + path + ": " + std::to_string(answer->status) + " " +
                             answer->body);
  }
  return json::parse(answer->body);
}

std::pair<int, json> RunningServer::put(const std::string& path, const json& body) {
  const Result answer = client_.put(path, body.dump(), "application/json");
  if (!answer) throw std::runtime_error("PUT " + path + ": no answer");
  return {answer->status, answer->body.empty() ? json() : json::parse(answer->body)};
}

std::string RunningServer::finalPass() {
  std::string after = "0.0";
  for (;;) {
    const Result answer = client_.get("/api/render?after=" + after);
    if (!answer || answer->status != 200) throw std::runtime_error("no pass came");
    if (answer->header("X-NQ-Samples") == answer->header("X-NQ-Target")) {
      return answer->body;
    }
    after = answer->header("X-NQ-Revision") + "." + answer->header("X-NQ-Pass");
  }
}

std::vector<unsigned char> pngPixels(const std::string& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) return {};
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> pixels(8 + PNG_IMAGE_SIZE(image));
  for (std::size_t i = 0; i < 4; ++i) {
    pixels[i] = static_cast<unsigned char>(image.width >> (8 * i));
    pixels[4 + i] = static_cast<unsigned char>(image.height >> (8 * i));
  }
  if (png_image_finish_read(&image, nullptr, pixels.data() + 8, 0, nullptr) == 0) return {};
  return pixels;
}

}  // namespace nqp::testing
