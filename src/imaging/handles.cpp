// The handle table: pictures by id, grouped by owner. Pictures are built
// outside the locks and stored in one step; a stored picture never changes
// (a replacement is a new picture), so readers share it and copy it, if at
// all, outside the lock.
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "imaging/imaging.hpp"
#include "lib/try.hpp"

namespace kavio {
namespace {

struct OwnerTable {
  std::map<std::string, std::shared_ptr<const RgbaImage>> images;
  std::deque<std::string> order;  // oldest first
  std::uint64_t bytes = 0;
};

struct Table {
  std::mutex mutex;
  std::map<std::string, OwnerTable> owners;
};

Table& table() {
  static Table t;
  return t;
}

std::string next_id() {
  static std::mutex mutex;
  static std::uint64_t counter = 0;
  std::lock_guard lock(mutex);
  return fmt::format("img{}", ++counter);
}

void drop_oldest(OwnerTable& owner) {
  while (!owner.order.empty()) {
    const std::string id = owner.order.front();
    owner.order.pop_front();
    auto it = owner.images.find(id);
    if (it == owner.images.end()) continue;
    owner.bytes -= it->second->pixels.size();
    owner.images.erase(it);
    return;
  }
}

}  // namespace

std::expected<std::string, std::string> insert_image(const std::string& owner, RgbaImage image) {
  const std::uint64_t size = image.pixels.size();
  if (size > kMaxOwnerBytes) {
    return std::unexpected(fmt::format("invalid_input: 图片太大（{}×{}），超过了单个小程序能同时持有的上限",
                                       image.width, image.height));
  }
  auto shared = std::make_shared<const RgbaImage>(std::move(image));
  const std::string id = next_id();
  Table& t = table();
  std::lock_guard lock(t.mutex);
  OwnerTable& o = t.owners[owner];
  // The owner's oldest pictures make room: a long-lived window never runs out,
  // and no owner can take the whole process's memory.
  while (!o.images.empty() && (o.images.size() >= kMaxHandlesPerOwner || o.bytes + size > kMaxOwnerBytes)) {
    drop_oldest(o);
  }
  o.bytes += size;
  o.order.push_back(id);
  o.images.emplace(id, std::move(shared));
  return id;
}

std::expected<std::shared_ptr<const RgbaImage>, std::string> view_image(const std::string& owner,
                                                                       const std::string& id) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  auto o = t.owners.find(owner);
  if (o != t.owners.end()) {
    if (auto it = o->second.images.find(id); it != o->second.images.end()) return it->second;
  }
  return std::unexpected(fmt::format("invalid_input: 图像句柄 {} 不存在（可能已被释放）", id));
}

std::expected<RgbaImage, std::string> get_image(const std::string& owner, const std::string& id) {
  auto view = view_image(owner, id);
  KAVIO_TRY_CHECK(std::move(view));
  return **view;
}

std::expected<void, std::string> replace_image(const std::string& owner, const std::string& id, RgbaImage image) {
  auto shared = std::make_shared<const RgbaImage>(std::move(image));
  std::shared_ptr<const RgbaImage> old;  // freed outside the lock
  Table& t = table();
  std::lock_guard lock(t.mutex);
  auto o = t.owners.find(owner);
  if (o != t.owners.end()) {
    if (auto it = o->second.images.find(id); it != o->second.images.end()) {
      o->second.bytes = o->second.bytes - it->second->pixels.size() + shared->pixels.size();
      old = std::exchange(it->second, std::move(shared));
      return {};
    }
  }
  return std::unexpected(fmt::format("invalid_input: 图像句柄 {} 不存在", id));
}

void release_image_owner(const std::string& owner) {
  OwnerTable gone;
  {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    auto o = t.owners.find(owner);
    if (o == t.owners.end()) return;
    gone = std::move(o->second);
    t.owners.erase(o);
  }
  // `gone` frees its pictures here, outside the lock.
}

std::size_t image_handle_count(const std::string& owner) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  auto o = t.owners.find(owner);
  return o == t.owners.end() ? 0 : o->second.images.size();
}

nlohmann::json image_handle_reply(const std::string& id, std::uint32_t width, std::uint32_t height) {
  return nlohmann::json{{"h", height}, {"id", id}, {"w", width}};
}

}  // namespace kavio
