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
//
// Relay forms, for a browser test that runs the real page and forwards its
// bridge traffic here:
// Arguments after "--" are the program's own arguments as the commands see
// them (get_env reads "--open-dir <folder>" there), after the program name.
//
//   kavio-cmd-harness --bridge-script <path> writes the page bridge script,
//   with this run's token, to <path> before reading any input; the page runs
//   it with a window.webkit.messageHandlers.kavio.postMessage(text) of the
//   test's that returns a promise of the reply text.
//   {"id":7,"label":"main","post":"<the text the bridge posted>"}
//     -> {"id":7,"reply":"<the reply text the bridge expects>"}
//   {"label":"main","channel_id":3,"kind":"json","data":…}        (messages of the
//     page's own channels, as window.__KAVIO_HOST__.channel(id, kind, data) gets
//     them: "json" with the value, "bytes" with base64 text, "" ends)
//   {"drag":{"label":"main","type":"drop","paths":["/tmp/a b.txt"],"position":{"x":10,"y":20}}}
//     acts as the desktop dragging files over the window (payload forms in
//     platform/desktop_drag.hpp; no answer line of its own), and then
//   {"window_event":"kavio://drag-drop","label":"main","payload":…}
//     (events for one window's page only)
// A line the harness cannot take answers {"id":…,"ok":false,"error":"harness: …"}.
// The harness ends when standard input ends and every command has answered.
//
//   {"file_dialog":"/path/chosen"}      the next file or folder dialog answers
//     this path (null: cancelled, the default); no answer line of its own
//   {"id":8,"desktop_log":true} -> {"id":8,"ok":true,"value":["create_window …",…]}
//     (what the fake desktop did so far, one entry a step)
//
// KAVIO_HARNESS_WITHOUT_BODY="name,name": those commands lose their bodies
// first, for tests of what a name without a body answers.
// KAVIO_HARNESS_CHANNEL_ECHO="name": that command's body sends, to the channel
// passed as `onEvent`, the JSON {"echo":"<name>"}, the bytes "hi"
// and the empty chunk that ends the stream, then answers null; for tests of
// how channel messages travel.
// KAVIO_HARNESS_STARTUP="slot,slot": those start-up jobs run once the modules
// are wired (e.g. "automation_scheduler", so jobs can run now).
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
#include "host/startup_jobs.hpp"
#include "host/weak_app_handle.hpp"
#include "lib/json.hpp"
#include "lib/try.hpp"
#include "platform/atomic_file.hpp"
#include "platform/desktop_bridge.hpp"
#include "platform/desktop_drag.hpp"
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
  // The page got this text from the dispatcher, which wrote it from a value it
  // holds: it reads back.
  line[key] = kavio::parse_ordered_json(value_text).value_or(kavio::ordered_json());
  return line;
}

struct ChannelOwner {
  json id;
  std::string key;
};

void print_error(const json& id, const std::string& error) {
  print_line(json{{"id", id}, {"ok", false}, {"error", "harness: " + error}});
}

kavio::CommandReply echo_to_channel(const kavio::CommandCall& call) {
  auto channel = call.args.channel("onEvent");
  KAVIO_TRY_CHECK(channel);
  channel->send(json{{"echo", call.name}});
  channel->send_bytes("hi");
  channel->send_bytes("");
  return kavio::ordered_json();
}

}  // namespace

int main(int argc, char** argv) {
  std::string bridge_script_path;
  std::vector<std::string> program_args{"kavio-cmd-harness"};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--bridge-script" && i + 1 < argc) {
      bridge_script_path = argv[++i];
    } else if (arg == "--") {
      program_args.insert(program_args.end(), argv + i + 1, argv + argc);
      break;
    } else {
      std::cerr << "usage: kavio-cmd-harness [--bridge-script <path>] [-- <program arguments>]\n";
      return 2;
    }
  }

  auto desktop = std::make_shared<kavio::FakeDesktop>();
  kavio::AppHandle app(desktop, program_args);
  kavio::set_current_app(app);
  kavio::wire_modules();
  if (const char* names = std::getenv("KAVIO_HARNESS_WITHOUT_BODY")) {
    std::istringstream list(names);
    for (std::string name; std::getline(list, name, ',');) {
      if (kavio::find_command(name)) kavio::exchange_command_body(name, {});
    }
  }
  if (const char* name = std::getenv("KAVIO_HARNESS_CHANNEL_ECHO"); name && kavio::find_command(name)) {
    kavio::exchange_command_body(name, echo_to_channel);
  }
  if (const char* slots = std::getenv("KAVIO_HARNESS_STARTUP")) {
    std::istringstream list(slots);
    for (std::string slot; std::getline(list, slot, ',');) {
      if (auto job = kavio::startup_job(slot)) job(app);
    }
  }
  desktop->set_command_handler(kavio::host_command_handler(kavio::WeakAppHandle(desktop, program_args)));
  if (auto built = desktop->build(kavio::desktop_config(kavio::build_app_context())); !built) {
    std::cerr << "kavio-cmd-harness: " << built.error() << "\n";
    return 1;
  }
  if (!bridge_script_path.empty()) {
    // Whole or not at all: a test may be watching for the file.
    if (auto written = kavio::write_file_atomic(bridge_script_path, kavio::page_bridge_script(desktop->bridge_token()));
        !written) {
      std::cerr << "kavio-cmd-harness: " << written.error() << "\n";
      return 1;
    }
  }

  // Channels of "$channel" arguments get numbers far above those a page gives
  // its own channels (which count up from 1), so relayed posts never collide.
  std::mutex channels_mutex;
  std::map<std::uint64_t, ChannelOwner> channels;
  std::uint64_t next_channel = std::uint64_t{1} << 52;

  desktop->set_event_observer(
      [](const kavio::FakeEvent& e) { print_line(json{{"event", e.name}, {"payload", e.payload()}}); });
  desktop->set_window_event_observer([](const kavio::FakeWindowEvent& e) {
    kavio::ordered_json line = kavio::ordered_json::object();
    line["window_event"] = e.name;
    line["label"] = e.label;
    line["payload"] = e.payload();
    print_line(line);
  });
  desktop->set_channel_observer([&](const kavio::FakeChannelMessage& m) {
    ChannelOwner owner;
    {
      std::lock_guard lock(channels_mutex);
      auto it = channels.find(m.id);
      if (it == channels.end()) {
        // A channel of a relayed page: what the page's channel(id, kind, data) gets.
        kavio::ordered_json line = kavio::ordered_json::object();
        line["label"] = m.label;
        line["channel_id"] = m.id;
        line["kind"] = m.message.is_bytes ? "bytes" : "json";
        if (m.message.is_bytes) {
          line["data"] = kavio::base64_encode(m.message.bytes);
        } else {
          line["data"] = m.message.value ? kavio::ordered_json(*m.message.value) : kavio::ordered_json();
        }
        print_line(line);
        return;
      }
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
    auto parsed = kavio::parse_json(line);
    if (!parsed || !parsed->is_object()) {
      print_error(nullptr, "not a request line");
      continue;
    }
    json request = std::move(*parsed);
    json id = request.value("id", json());
    if (auto drag = request.find("drag"); drag != request.end()) {
      auto label = drag->is_object() ? drag->find("label") : drag->end();
      if (!drag->is_object() || label == drag->end() || !label->is_string()) {
        print_error(id, "a drag line needs a window label");
        continue;
      }
      auto event = kavio::parse_drag_drop_payload(*drag);
      if (!event) {
        print_error(id, event.error());
        continue;
      }
      if (auto done = desktop->simulate_drag(label->get<std::string>(), *event); !done) {
        print_error(id, done.error());
      }
      continue;
    }
    if (auto dialog = request.find("file_dialog"); dialog != request.end()) {
      desktop->answer_next_file_dialog(*dialog);
      continue;
    }
    if (request.contains("desktop_log")) {
      print_line(kavio::ordered_json{{"id", id}, {"ok", true}, {"value", desktop->log()}});
      continue;
    }
    std::string label = "main";
    if (auto given = request.find("label"); given != request.end() && !given->is_null()) {
      if (!given->is_string()) {
        print_error(id, "the label is a text");
        continue;
      }
      label = given->get<std::string>();
    }
    if (auto post = request.find("post"); post != request.end()) {
      if (!post->is_string()) {
        print_error(id, "a post is the text the bridge posted");
        continue;
      }
      {
        std::lock_guard lock(pending_mutex);
        ++pending;
      }
      desktop->post_message_then(label, post->get<std::string>(), [&, id](kavio::PageReply r) {
        print_line(json{{"id", id}, {"reply", r.reply_text}});
        std::lock_guard lock(pending_mutex);
        --pending;
        settled.notify_all();
      });
      continue;
    }
    if (!request.contains("cmd") || !request["cmd"].is_string()) {
      print_error(id, "not a request line");
      continue;
    }
    const std::string cmd = request["cmd"].get<std::string>();

    std::string message;
    if (auto bytes = request.find("bytes"); bytes != request.end() && bytes->is_string()) {
      auto decoded = kavio::base64_decode(bytes->get<std::string>());
      if (!decoded) {
        print_error(id, "bytes are not base64");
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
