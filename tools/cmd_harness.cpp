// kavio-cmd-harness: the real command surface (guard, dispatcher, command
// bodies) behind the fake desktop layer, for tests that drive commands without
// a display.
//
// Standard input, one JSON object a line:
//   {"id":1,"cmd":"get_env","label":"main","args":{}}
//   {"id":2,"cmd":"save_pasted_image","bytes":"<base64>"}       (a raw byte payload)
// An argument whose value is the text "$channel" becomes a channel of the page.
// Standard output, one JSON object a line:
//   {"id":1,"ok":true,"value":…} or {"id":1,"ok":false,"error":…}
//   {"event":"kavio:…","payload":…}                              (broadcast events)
//   {"id":1,"channel":"onEvent","message":…}                     (channel messages;
//                                        bytes as an array of numbers, [] ends)
// The harness ends when standard input ends and every command has answered.
//
// KAVIO_HARNESS_WITHOUT_BODY="name,name": those commands lose their bodies
// first, for tests of what a name without a body answers.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_context.hpp"
#include "app/wiring.hpp"
#include "host/app_handle.hpp"
#include "host/commands.hpp"
#include "platform/desktop_bridge.hpp"
#include "platform/desktop_fake.hpp"

using kavio::json;

namespace {

std::mutex g_out_mutex;

void print_line(const kavio::ordered_json& line) {
  std::lock_guard lock(g_out_mutex);
  std::cout << kavio::bridge_json_text(line) << "\n" << std::flush;
}

// One answer: the value (or error) as the page got it, member order kept.
kavio::ordered_json answer_line(const json& id, const char* key, const std::string& value_text) {
  kavio::ordered_json line = kavio::ordered_json::object();
  line["id"] = id;
  line["ok"] = std::string_view(key) == "value";
  line[key] = kavio::ordered_json::parse(value_text, nullptr, false);
  return line;
}

struct ChannelOwner {
  json id;
  std::string key;
};

}  // namespace

int main() {
  auto desktop = std::make_shared<kavio::FakeDesktop>();
  kavio::AppHandle app(desktop, {"kavio-cmd-harness"});
  kavio::set_current_app(app);
  kavio::wire_modules();
  if (const char* names = std::getenv("KAVIO_HARNESS_WITHOUT_BODY")) {
    std::istringstream list(names);
    for (std::string name; std::getline(list, name, ',');) {
      if (kavio::find_command(name)) kavio::exchange_command_body(name, {});
    }
  }
  desktop->set_command_handler(
      [app](kavio::CommandRequest& request) { return kavio::guard_host_commands(app, request); });
  if (auto built = desktop->build(kavio::desktop_config(kavio::build_app_context())); !built) {
    std::cerr << "kavio-cmd-harness: " << built.error() << "\n";
    return 1;
  }

  std::mutex channels_mutex;
  std::map<std::uint64_t, ChannelOwner> channels;
  std::uint64_t next_channel = 1;

  desktop->set_event_observer(
      [](const kavio::FakeEvent& e) { print_line(json{{"event", e.name}, {"payload", e.payload()}}); });
  desktop->set_channel_observer([&](const kavio::FakeChannelMessage& m) {
    ChannelOwner owner;
    {
      std::lock_guard lock(channels_mutex);
      auto it = channels.find(m.id);
      if (it == channels.end()) return;
      owner = it->second;
    }
    json message;
    if (m.message.is_bytes) {
      message = json::array();
      for (unsigned char c : m.message.bytes) message.push_back(c);
    } else {
      message = m.message.value ? *m.message.value : json();
    }
    print_line(json{{"id", owner.id}, {"channel", owner.key}, {"message", message}});
  });

  std::mutex pending_mutex;
  std::condition_variable settled;
  std::size_t pending = 0;
  auto answer = [&](json id) {
    return [&, id](kavio::PageReply r) {
      if (r.ok) {
        print_line(answer_line(id, "value", r.value_text));
      } else {
        print_line(answer_line(id, "error", r.value_text));
      }
      std::lock_guard lock(pending_mutex);
      --pending;
      settled.notify_all();
    };
  };

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    json request = json::parse(line, nullptr, false);
    if (request.is_discarded() || !request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
      print_line(json{{"id", nullptr}, {"ok", false}, {"error", "harness: not a request line"}});
      continue;
    }
    json id = request.value("id", json());
    const std::string cmd = request["cmd"].get<std::string>();
    const std::string label = request.value("label", std::string("main"));

    std::string message;
    if (auto bytes = request.find("bytes"); bytes != request.end() && bytes->is_string()) {
      auto decoded = kavio::base64_decode(bytes->get<std::string>());
      if (!decoded) {
        print_line(json{{"id", id}, {"ok", false}, {"error", "harness: bytes are not base64"}});
        continue;
      }
      message = desktop->bridge_bytes_message(cmd, *decoded);
    } else {
      json args = request.value("args", json::object());
      if (args.is_object()) {
        for (auto& [key, value] : args.items()) {
          if (value == "$channel") {
            std::lock_guard lock(channels_mutex);
            const std::uint64_t n = next_channel++;
            channels[n] = ChannelOwner{id, key};
            value = "__CHANNEL__:" + std::to_string(n);
          }
        }
      }
      message = desktop->bridge_message(cmd, args);
    }
    {
      std::lock_guard lock(pending_mutex);
      ++pending;
    }
    desktop->post_message_then(label, message, answer(id));
  }
  {
    std::unique_lock lock(pending_mutex);
    settled.wait(lock, [&] { return pending == 0; });
  }
  std::fflush(nullptr);
  // Detached command tasks may still hold the desktop; end without tearing down.
  std::_Exit(0);
}
