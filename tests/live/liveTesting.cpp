#include "liveTesting.h"

#include <gtest/gtest.h>
#include <png.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace nqp::testing {

Options liveOptions(const std::string& sceneFile) {
  Options options;
  options.shading.sceneFile = sceneFile;
  options.shading.library = NQ_SHADER_PATH;
  options.shading.probeProgram = NQ_NQPREVIEW;
  options.shading.helpersFile = NQ_HELPERS_FILE;
  options.shading.includeDirectories = {NQ_SHADER_DIR};
  options.render.width = 48;
  options.render.height = 32;
  options.render.samplesPerPixel = 4;
  return options;
}

RunningServer::RunningServer(const Options& options)
    : server_(options),
      port_(server_.listen("127.0.0.1", 0)),
      serving_([this] { server_.serve(); }),
      client_("127.0.0.1", port_) {
  client_.set_default_headers({{"X-NQ-Token", server_.token()}});
  client_.set_read_timeout(30, 0);
}

RunningServer::~RunningServer() {
  server_.stop();
  serving_.join();
}

json RunningServer::getJson(const std::string& path) {
  const httplib::Result answer = client_.Get(path);
  if (!answer) throw std::runtime_error("GET " + path + ": no answer");
  if (answer->status != 200) {
    throw std::runtime_error("GET " + path + ": " + std::to_string(answer->status) + " " +
                             answer->body);
  }
  return json::parse(answer->body);
}

std::pair<int, json> RunningServer::put(const std::string& path, const json& body) {
  const httplib::Result answer = client_.Put(path, body.dump(), "application/json");
  if (!answer) throw std::runtime_error("PUT " + path + ": no answer");
  return {answer->status, answer->body.empty() ? json() : json::parse(answer->body)};
}

std::string RunningServer::finalPass() {
  std::string after = "0.0";
  for (;;) {
    const httplib::Result answer = client_.Get("/api/render?after=" + after);
    if (!answer || answer->status != 200) throw std::runtime_error("no pass came");
    if (answer->get_header_value("X-NQ-Samples") == answer->get_header_value("X-NQ-Target")) {
      return answer->body;
    }
    after = answer->get_header_value("X-NQ-Revision") + "." + answer->get_header_value("X-NQ-Pass");
  }
}

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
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
