#pragma once
// What the picture tests share: the device key in the test home, a real
// small PNG, and the cloud's addresses.
#include <string>
#include <vector>

#include "testkit/http_server.hpp"
#include "testkit/temp_home.hpp"

namespace kavio::imagetest {

inline const std::string kKey = "sk-" + std::string(64, 'a');
inline const std::string kGenerations = "https://api.zeplon.cn/v1/images/generations";
inline const std::string kEdits = "https://api.zeplon.cn/v1/images/edits";

// A whole 1x1 RGBA PNG.
inline const std::string kPng = std::string(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01"
    "\x08\x06\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\xf0\x1f"
    "\x00\x05\x00\x01\xff\x89\x99\x3d\x1d\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    70);
inline const std::string kJpegHead = std::string("\xff\xd8\xff\xe0", 4) + "jpegbody";

inline void give_device_key(const testkit::TempHome& home) {
  home.write_file(".kavio/device.json", "{\"key\":\"" + kKey + "\"}");
}

// The requests the server got for one path ("/host/path"), in order.
inline std::vector<testkit::HttpRequest> requests_to(const testkit::LoopbackServer& server, const std::string& path) {
  std::vector<testkit::HttpRequest> out;
  for (auto& r : server.requests()) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

}  // namespace kavio::imagetest
