/*
 * Takes a full handle for each command, and rejects the command once the desktop is gone.
 */
#include "host/weak_app_handle.hpp"

#include <nlohmann/json.hpp>

#include "host/commands.hpp"

namespace kavio {

CommandHandler host_command_handler(WeakAppHandle weak) {
  return [weak = std::move(weak)](CommandRequest& request) {
    auto app = weak.lock();
    if (!app) {
      request.responder.reject(json(std::string("应用正在退出")));
      // True because the request already has its answer.
      return true;
    }
    return guard_host_commands(*app, request);
  };
}

}  // namespace kavio
