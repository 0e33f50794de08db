/*
 * Profiles the computer and turns the result into one model recommendation. measure_hardware asks
 * nvidia-smi for the graphics card first and falls back to lspci and the kernel's card list when
 * that gives no name. The findings fill a HardwareInfo step by step: vendor from the name,
 * acceleration from vendor and memory, and finally the recommendation, which reads those earlier
 * fields. The JSON writer then lays the struct out for the inspect action, which measures afresh
 * on each call. A failed probe is not an error here; it leaves a field empty or zero.
 */
#include "machine/hardware.hpp"

#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "lib/text.hpp"
#include "lib/utf8.hpp"
#include "platform/hardware.hpp"
#include "platform/process.hpp"

namespace kavio {

namespace {

// A graphics probe that hangs (a wedged driver) must not hold the whole
// inspection past its 15 s limit.
constexpr std::chrono::milliseconds kProbeLimit{5000};

constexpr std::string_view kOs = "linux";

// Accepts the text only if the whole of it is a number that fits: "24576" gives 24576, while
// "24576 MiB", "-1", an empty string or an overflowing value gives nothing.
std::optional<std::uint64_t> decimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

struct GpuFound {
  std::optional<std::string> name;
  std::optional<std::uint64_t> vram_mb;
};

// "NVIDIA GeForce RTX 3090, 24576": the first line's name and memory in MiB.
GpuFound from_nvidia_smi(std::string_view text) {
  GpuFound g;
  // With several cards only the first one reported counts. Without a line feed, find gives npos
  // and substr keeps the whole text.
  std::string_view line = text.substr(0, text.find('\n'));
  auto comma = line.find(',');
  std::string_view name = trim_unicode(line.substr(0, comma));
  // An empty name also drops the memory, so measure_hardware sees no name and goes on to from_pci.
  if (name.empty()) return g;
  g.name = std::string(name);
  if (comma != std::string_view::npos) g.vram_mb = decimal(trim_unicode(line.substr(comma + 1)));
  return g;
}

// Turns the words of gpu_vendor_of back into PCI ids. "apple" and "unknown" have none here, so
// from_pci then looks up no memory.
std::optional<std::uint32_t> pci_vendor_of_name(const std::string& vendor) {
  if (vendor == "nvidia") return kPciVendorNvidia;
  if (vendor == "amd") return kPciVendorAmd;
  if (vendor == "intel") return kPciVendorIntel;
  return std::nullopt;
}

// lspci names the card; the kernel's card list names it when lspci is missing
// and tells the dedicated memory of AMD cards.
GpuFound from_pci(const HardwareSources& sources) {
  GpuFound g;
  if (auto listing = capture_stdout("lspci", {}, kProbeLimit)) {
    auto displays = parse_lspci_displays(*listing);
    // A machine with integrated and dedicated graphics runs models on the latter.
    auto pick = std::find_if(displays.begin(), displays.end(), [](const PciDisplay& d) { return d.discrete; });
    // Without a discrete card the first display found still supplies the name.
    if (pick == displays.end() && !displays.empty()) pick = displays.begin();
    if (pick != displays.end()) g.name = pick->name;
  }
  // Read even when lspci has named the card, because the memory size comes from here.
  auto cards = read_drm_cards(sources.drm_root);
  if (!g.name) {
    const DrmCard* chosen = nullptr;
    for (const auto& c : cards) {
      if (!c.vendor_id || !pci_vendor_display_name(*c.vendor_id)) continue;
      // The first card of a known vendor is kept, and only an Intel one gives way to a later card.
      // Intel, AMD, NVIDIA in that order ends with AMD.
      if (!chosen || (*chosen->vendor_id == kPciVendorIntel && *c.vendor_id != kPciVendorIntel)) chosen = &c;
    }
    if (chosen) g.name = pci_vendor_display_name(*chosen->vendor_id);
  }
  if (g.name) {
    auto wanted = pci_vendor_of_name(gpu_vendor_of(g.name, kOs));
    for (const auto& c : cards) {
      // Two empty optionals compare equal, so without the test of wanted a card lacking a vendor
      // id would match an unrecognised name. The vendor match keeps one maker's card from lending
      // its memory to another's name.
      if (wanted && c.vendor_id == wanted && c.vram_bytes) {
        // Shifting by 20 turns bytes into MiB: 8589934592 becomes 8192. Among several cards of the
        // vendor the largest memory wins.
        g.vram_mb = std::max(g.vram_mb.value_or(0), *c.vram_bytes >> 20);
      }
    }
  }
  return g;
}

// The search is case-sensitive with lower-case needles, so the text must be lowered first, as
// gpu_vendor_of does.
bool contains_any(const std::string& text, std::initializer_list<std::string_view> needles) {
  for (auto n : needles) {
    if (text.find(n) != std::string::npos) return true;
  }
  return false;
}

// An unlisted name gets the first table entry, so the table must never be empty. The names
// recommend_model passes are all listed; keep them in step when editing either place.
const AltModel& alternative(std::string_view model) {
  for (const auto& a : alternative_models()) {
    if (a.model == model) return a;
  }
  return alternative_models().front();
}

// {:.0}: no decimals, nearest whole number, a tie to the even neighbour.
std::string whole(double v) { return fmt::format("{:.0f}", v); }

ordered_json alt_json(const AltModel& a) {
  ordered_json j = ordered_json::object();
  j["model"] = a.model;
  j["label"] = a.label;
  j["size_gb"] = a.size_gb;
  j["note"] = a.note;
  return j;
}

}  // namespace

const std::vector<AltModel>& alternative_models() {
  // Built once, on the first call, and alive until the program ends, so the references handed out
  // by alternative() stay valid.
  static const std::vector<AltModel> kModels = {
      {"qwen2.5:3b", "通义千问 2.5 · 3B", 2.0, "最小，低配也能跑，聊天问答尚可"},
      {"qwen2.5:7b", "通义千问 2.5 · 7B", 4.7, "日常够用，中文强，推荐主力"},
      {"qwen2.5:14b", "通义千问 2.5 · 14B", 9.0, "更聪明，需 16G+ 内存或 8G+ 显存"},
      {"qwen2.5:32b", "通义千问 2.5 · 32B", 20.0, "接近云端小模型，需高配"},
      {"deepseek-r1:7b", "DeepSeek-R1 · 7B", 4.7, "带推理链，擅长数理"},
      {"llama3.2:3b", "Llama 3.2 · 3B", 2.0, "英文场景轻量之选"},
      {"gemma2:9b", "Gemma 2 · 9B", 5.5, "谷歌出品，综合均衡"},
  };
  return kModels;
}

std::string gpu_vendor_of(const std::optional<std::string>& name, std::string_view os) {
  std::string vendor = "unknown";
  if (name && !name->empty()) {
    std::string lower = ascii_lower(*name);
    // The space before "m1" to "m4" ties the match to the start of a word: "gm107" contains "m1"
    // but not " m1".
    if (contains_any(lower, {"nvidia", "geforce", "rtx", "gtx", "quadro", "tesla"})) vendor = "nvidia";
    else if (contains_any(lower, {"amd", "radeon", "ryzen"})) vendor = "amd";
    else if (contains_any(lower, {"apple", " m1", " m2", " m3", " m4"})) vendor = "apple";
    else if (contains_any(lower, {"intel"})) vendor = "intel";
  }
  // A Mac without a named processor is Apple silicon; elsewhere it stays unknown.
  if (vendor == "unknown" && os == "macos") vendor = "apple";
  return vendor;
}

bool gpu_is_accelerated(std::string_view vendor, std::optional<std::uint64_t> vram_mb) {
  if (vendor == "nvidia" || vendor == "apple") return true;
  // AMD cards need a known memory size of at least 4000 MiB: 4096 passes, while 3999 or an unread
  // size does not. NVIDIA passes without a size, so recommend_model must cope with a missing one.
  if (vendor == "amd") return vram_mb && *vram_mb >= 4000;
  return false;
}

ModelRecommend recommend_model(const HardwareInfo& info) {
  // The thresholds compare the unrounded value while the notes show the rounded one. Without
  // acceleration, 8100 MiB is 7.91, so it falls under 8 and gets the 3B model, yet the note says
  // 8G.
  const double ram_gb = static_cast<double>(info.ram_total_mb) / 1024.0;
  const double vram_gb = static_cast<double>(info.gpu_vram_mb.value_or(0)) / 1024.0;
  // Label and size are copied from the table, so the recommendation agrees with its entry among
  // the alternatives. can_run_decent follows acceleration, not the tier.
  auto pick = [&](std::string tier, std::string_view model, std::string note) {
    ModelRecommend r;
    const AltModel& alt = alternative(model);
    r.tier = std::move(tier);
    r.model = alt.model;
    r.model_label = alt.label;
    r.size_gb = alt.size_gb;
    r.note = std::move(note);
    r.can_run_decent = info.gpu_accelerated;
    r.alternatives = alternative_models();
    return r;
  };
  const std::string ram = whole(ram_gb);
  const std::string vram = whole(vram_gb);
  // Tested before any graphics memory, so an AMD card with 2048 MiB is sized by main memory like a
  // machine without a card.
  if (!info.gpu_accelerated) {
    if (ram_gb < 8) {
      return pick("tiny", "qwen2.5:3b",
                  fmt::format("你的电脑无独立显卡、内存约 {}G，只能跑最小的 3B 模型，纯 CPU 运行较慢，适合简单问答。"
                              "要流畅又聪明，建议直接用「zeplon云」满血云端模型。",
                              ram));
    }
    return pick("small", "qwen2.5:7b",
                fmt::format("你的电脑无独立显卡、内存约 {}G，可以跑 7B 模型，但纯 CPU 运行速度一般（回答会比云端慢明显）。"
                            "追求速度和效果建议用「zeplon云」。",
                            ram));
  }
  // Apple machines are sized by main memory, which the graphics processor shares. Thresholds fall
  // from high to low and the first match wins: 24 GB misses 32, meets 18 and gets 14B.
  if (info.gpu_vendor == "apple") {
    if (ram_gb >= 32)
      return pick("large", "qwen2.5:32b", fmt::format("Apple 芯片 + 约 {}G 统一内存，可流畅跑到 32B，体验接近云端小模型。", ram));
    if (ram_gb >= 18)
      return pick("medium", "qwen2.5:14b", fmt::format("Apple 芯片 + 约 {}G 内存，跑 14B 很顺，体验不错。", ram));
    if (ram_gb >= 12)
      return pick("small", "qwen2.5:7b", fmt::format("Apple 芯片 + 约 {}G 内存，7B 流畅，日常够用。", ram));
    return pick("tiny", "qwen2.5:3b", fmt::format("Apple 芯片但内存仅约 {}G，建议跑 3B，更大可能吃紧。", ram));
  }
  // The order from high to low matters here too: 8192 MiB is 8.0, which misses 16 and 10, meets 6
  // and gets 7B. With the smallest threshold first, bigger cards would stop there.
  if (vram_gb >= 16)
    return pick("large", "qwen2.5:32b", fmt::format("独显约 {}G 显存，可跑到 32B，体验接近云端小模型。", vram));
  if (vram_gb >= 10) return pick("medium", "qwen2.5:14b", fmt::format("独显约 {}G 显存，跑 14B 很顺，体验不错。", vram));
  if (vram_gb >= 6) return pick("small", "qwen2.5:7b", fmt::format("独显约 {}G 显存，7B 流畅，日常够用。", vram));
  if (vram_gb >= 4)
    return pick("tiny", "qwen2.5:3b", fmt::format("独显显存约 {}G 偏小，建议跑 3B，7B 可能吃紧。", vram));
  // An accelerated card whose memory was not read counts as 0.0 above, misses each threshold and
  // arrives here.
  return pick("small", "qwen2.5:7b", "检测到独立显卡（显存未能精确读取），先按 7B 推荐，跑不动可在下方换更小的。");
}

std::optional<std::string> capture_stdout(const std::string& program, const std::vector<std::string>& args,
                                          std::optional<std::chrono::milliseconds> limit) {
  Command cmd(program, args);
  cmd.stdin_mode(Stdio::Null);
  // What a time-out ends is the program with everything it started.
  if (limit) cmd.group(ProcessGroup::Own);
  auto out = run_captured(std::move(cmd), limit);
  // Output gathered before a time-out is dropped, so callers don't parse half an answer.
  if (!out || out->timed_out) return std::nullopt;
  std::string text = utf8_lossy(out->out);
  if (trim_unicode(text).empty()) return std::nullopt;
  return text;
}

HardwareInfo measure_hardware(const HardwareSources& sources) {
  HardwareInfo info;
  // Unreadable memory becomes 0, which on a machine without acceleration leads to the smallest
  // model. 17179869184 bytes become 16384 MiB.
  info.ram_total_mb = system_memory_bytes(sources.meminfo).value_or(0) >> 20;
  GpuFound gpu;
  // The noheader and nounits options give the bare "name, number" form from_nvidia_smi expects;
  // with a unit after the number, decimal() would reject the size.
  if (auto smi = capture_stdout("nvidia-smi", {"--query-gpu=name,memory.total", "--format=csv,noheader,nounits"},
                                kProbeLimit)) {
    gpu = from_nvidia_smi(*smi);
  }
  // Replaces the whole result, so name and memory come from the same source. At most two probes
  // run, which takes up to 10 s of waiting.
  if (!gpu.name) gpu = from_pci(sources);
  info.gpu_name = gpu.name;
  info.gpu_vram_mb = gpu.vram_mb;
  info.cpu_cores = logical_cpu_count(sources.cpu_online);
  info.os = std::string(kOs);
  info.gpu_vendor = gpu_vendor_of(info.gpu_name, info.os);
  info.gpu_accelerated = gpu_is_accelerated(info.gpu_vendor, info.gpu_vram_mb);
  // Must stay last: it reads the memory, vendor and acceleration set above.
  info.recommend = recommend_model(info);
  return info;
}

ordered_json hardware_info_json(const HardwareInfo& info) {
  ordered_json rec = ordered_json::object();
  rec["tier"] = info.recommend.tier;
  rec["model"] = info.recommend.model;
  rec["model_label"] = info.recommend.model_label;
  rec["size_gb"] = info.recommend.size_gb;
  rec["note"] = info.recommend.note;
  rec["can_run_decent"] = info.recommend.can_run_decent;
  ordered_json alts = ordered_json::array();
  for (const auto& a : info.recommend.alternatives) alts.push_back(alt_json(a));
  rec["alternatives"] = std::move(alts);

  ordered_json j = ordered_json::object();
  j["ram_total_mb"] = info.ram_total_mb;
  // A missing value is written as null, so the key is present either way. Both branches are
  // wrapped because the conditional needs one common type.
  j["gpu_name"] = info.gpu_name ? ordered_json(*info.gpu_name) : ordered_json(nullptr);
  j["gpu_vram_mb"] = info.gpu_vram_mb ? ordered_json(*info.gpu_vram_mb) : ordered_json(nullptr);
  j["gpu_vendor"] = info.gpu_vendor;
  j["gpu_accelerated"] = info.gpu_accelerated;
  j["cpu_cores"] = info.cpu_cores;
  j["os"] = info.os;
  j["recommend"] = std::move(rec);
  return j;
}

void bind_hardware_action() {
  bind_action("runtime.hardware.inspect", [](const std::string&, json, const ProgressSink&) -> ActionResult {
    // Written out as text and parsed back to get from ordered_json to the type an action reply
    // carries.
    auto reply = parse_json(json_compact(hardware_info_json(measure_hardware())));
    if (!reply) return std::unexpected("serialize_action_result: " + reply.error());
    return *reply;
  });
}

}  // namespace kavio
