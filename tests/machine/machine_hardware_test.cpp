// The hardware profile: the Linux readers on fixture text and trees and on this
// machine, the vendor and acceleration rules, the recommendation table with
// its boundaries and notes, and the measurement with stand-ins for nvidia-smi
// and lspci on a PATH of the test's own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "host/fake_page.hpp"
#include "machine/commands.hpp"
#include "machine/hardware.hpp"
#include "platform/environment.hpp"
#include "platform/hardware.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;

// The tests climb from the parsers and sysfs readers on fixed input, through the vendor,
// acceleration and recommendation rules on hand-built values, to measure_hardware with its files
// and PATH redirected. Memory, graphics name and video memory feed the vendor and acceleration
// rules, and their result feeds the recommendation, so a change in a lower rule shows up in the
// later tests too. This text serves both ends: 16777216 kB is 16 GiB, which the measurement
// reports as 16384 MiB.
constexpr const char* kMeminfo16G =
    "MemTotal:       16777216 kB\nMemFree:         1234567 kB\nMemAvailable:    7654321 kB\n";

// The kB of meminfo are units of 1024 bytes, so 2048 kB gives 2097152. The MemTotal line may stand
// anywhere and be padded with tabs; a missing or non-numeric value gives nullopt rather than 0.
TEST(HardwareReaders, MeminfoTotal) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> bytes;
  } cases[] = {
      {kMeminfo16G, 16777216ull * 1024},
      {"MemFree: 10 kB\nMemTotal:\t  2048 kB\n", 2048ull * 1024},
      {"MemFree: 10 kB\n", std::nullopt},
      {"MemTotal: lots kB\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_meminfo_total(c.text), c.bytes) << c.text;
}

// Ranges include both ends: "0,2-3,8-11" counts 1 + 2 + 4 = 7. An open range such as "0-" or a
// reversed one such as "3-1" makes the whole list unreadable instead of yielding a partial count.
TEST(HardwareReaders, CpuList) {
  struct Case {
    const char* text;
    std::optional<unsigned> count;
  } cases[] = {
      {"0-7\n", 8u}, {"0", 1u}, {"0,2-3,8-11", 7u}, {"", std::nullopt}, {"0-", std::nullopt}, {"3-1", std::nullopt},
      {"x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_cpu_list(c.text), c.count) << c.text;
}

// Three device classes count as displays: VGA compatible, 3D and Display controller. The name is
// the text after the class, with the bracketed model kept and a trailing "(rev ..)" cut off.
TEST(HardwareReaders, LspciDisplays) {
  const char* listing =
      "00:00.0 Host bridge: Intel Corporation 12th Gen Core Processor Host Bridge (rev 02)\n"
      "00:02.0 VGA compatible controller: Intel Corporation Alder Lake-P GT2 [Iris Xe Graphics] (rev 0c)\n"
      "01:00.0 3D controller: NVIDIA Corporation GA107M [GeForce RTX 3050 Mobile] (rev a1)\n"
      "02:00.0 Display controller: Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800]\n";
  auto d = parse_lspci_displays(listing);
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].name, "Intel Corporation Alder Lake-P GT2 [Iris Xe Graphics]");
  EXPECT_FALSE(d[0].discrete);
  EXPECT_EQ(d[1].name, "NVIDIA Corporation GA107M [GeForce RTX 3050 Mobile]");
  EXPECT_TRUE(d[1].discrete);
  EXPECT_EQ(d[2].name, "Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800]");
  // The device class decides, not the maker: an Intel audio device gives no entry.
  EXPECT_TRUE(parse_lspci_displays("00:1f.3 Audio device: Intel Corporation Something\n").empty());
}

class HardwareTree : public testkit::HomeTest {
 protected:
  // A /sys/class/drm of the test's own.
  fs::path card(const std::string& name, const char* vendor, std::optional<std::uint64_t> vram = std::nullopt) {
    fs::path dir = home.root() / "drm" / name / "device";
    // write_file is given paths relative to the home, hence the conversion of the absolute folder.
    home.write_file(fs::relative(dir / "vendor", home.root()), std::string(vendor) + "\n");
    home.write_file(fs::relative(dir / "device", home.root()), "0x73bf\n");
    // Without a value the file is left out altogether, as the reader must tell missing memory
    // (nullopt) from a memory of 0.
    if (vram) home.write_file(fs::relative(dir / "mem_info_vram_total", home.root()), std::to_string(*vram) + "\n");
    return dir;
  }
};

TEST_F(HardwareTree, DrmCardsSkipConnectorsAndReadVram) {
  card("card0", "0x8086");
  card("card1", "0x1002", 8ull << 30);
  // A connector's folder also starts with "card", so a test of the prefix alone would report a
  // third card here.
  home.write_file("drm/card1-HDMI-A-1/status", "connected\n");
  home.write_file("drm/renderD128/dev", "226:128\n");
  auto cards = read_drm_cards(home.root() / "drm");
  ASSERT_EQ(cards.size(), 2u);
  // Directory iteration has no fixed order, yet card0 is expected first, so the reader has to
  // return the cards in a settled order.
  EXPECT_EQ(cards[0].card, "card0");
  EXPECT_EQ(cards[0].vendor_id, kPciVendorIntel);
  EXPECT_FALSE(cards[0].vram_bytes);
  EXPECT_EQ(cards[1].vendor_id, kPciVendorAmd);
  EXPECT_EQ(cards[1].device_id, 0x73bfu);
  EXPECT_EQ(cards[1].vram_bytes, 8ull << 30);
  // A missing folder means no cards, not an error.
  EXPECT_TRUE(read_drm_cards(home.root() / "no-such-folder").empty());
}

TEST_F(HardwareTree, CpuCountFromSysfsElseSysconf) {
  // Four CPUs from 0-3 plus number 6 make 5.
  EXPECT_EQ(logical_cpu_count(home.write_file("online", "0-3,6\n")), 5u);
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 when it cannot tell, and the count must then still be at least 1.
  EXPECT_EQ(logical_cpu_count(home.root() / "missing"), online > 0 ? static_cast<unsigned>(online) : 1u);
}

TEST(HardwareReaders, ThisMachine) {
  auto bytes = system_memory_bytes();
  ASSERT_TRUE(bytes);
  // The bound of 64 MiB catches a value left in kB: a 16 GiB machine would then report 16777216,
  // which is only 16 MiB in bytes.
  EXPECT_GT(*bytes, 64ull << 20);
  EXPECT_GE(logical_cpu_count(), 1u);
  // The list may be empty on a machine without graphics; the loop then checks nothing and the test
  // still passes.
  for (const auto& c : read_drm_cards()) EXPECT_TRUE(c.card.starts_with("card"));
}

// A recognised name wins over the system: an AMD card on macOS stays "amd". Only when the name is
// missing or unknown does the system decide, giving "apple" on macOS and "unknown" on Linux.
TEST(HardwareRules, Vendor) {
  struct Case {
    std::optional<std::string> name;
    const char* os;
    const char* vendor;
  } cases[] = {
      {"NVIDIA GeForce RTX 4090", "linux", "nvidia"},
      {"Quadro P2000", "linux", "nvidia"},
      {"AMD Radeon Pro 5500M", "macos", "amd"},
      {"Radeon RX 6800", "linux", "amd"},
      {"Apple M1", "macos", "apple"},
      {"Chip M2 Max", "linux", "apple"},
      {"Intel Iris Plus Graphics", "macos", "intel"},
      {"Matrox G200eR2", "linux", "unknown"},
      {std::nullopt, "linux", "unknown"},
      {"", "linux", "unknown"},
      {std::nullopt, "macos", "apple"},
      {"Matrox G200eR2", "macos", "apple"},
  };
  for (const auto& c : cases) EXPECT_EQ(gpu_vendor_of(c.name, c.os), c.vendor) << c.name.value_or("(none)");

  // NVIDIA and Apple count as accelerated even with unknown memory. AMD must show at least 4000
  // MiB, which the pair 3999 and 4000 pins down, and Intel is refused even with 16000.
  EXPECT_TRUE(gpu_is_accelerated("nvidia", std::nullopt));
  EXPECT_TRUE(gpu_is_accelerated("apple", std::nullopt));
  EXPECT_FALSE(gpu_is_accelerated("amd", std::nullopt));
  EXPECT_FALSE(gpu_is_accelerated("amd", 3999));
  EXPECT_TRUE(gpu_is_accelerated("amd", 4000));
  EXPECT_FALSE(gpu_is_accelerated("intel", 16000));
  EXPECT_FALSE(gpu_is_accelerated("unknown", 16000));
}

// Derives the acceleration flag with the real rule, so recommend_model is not handed a vendor,
// memory and flag that contradict each other.
HardwareInfo machine(std::uint64_t ram_mb, const char* vendor, std::optional<std::uint64_t> vram_mb) {
  HardwareInfo info;
  info.ram_total_mb = ram_mb;
  info.gpu_vendor = vendor;
  info.gpu_vram_mb = vram_mb;
  info.gpu_accelerated = gpu_is_accelerated(vendor, vram_mb);
  return info;
}

// Three scales are at work. Without acceleration the RAM decides, for Apple the unified RAM on
// rows of its own, and otherwise the video memory. So 16384 MiB of RAM is "small" for Apple, while
// 16384 MiB of video memory is "large". Rows are chosen by the exact size and only the note
// rounds: 8191 MiB is "tiny" although its text says 8G. Video memory under 4 GiB is handled like
// an unread one and gets the 7B suggestion.
TEST(HardwareRules, RecommendationTable) {
  struct Case {
    std::uint64_t ram_mb;
    const char* vendor;
    std::optional<std::uint64_t> vram_mb;
    const char* tier;
    const char* model;
    const char* note;
  } cases[] = {
      // Intel graphics, 8 GiB: exactly 8 belongs to the higher row.
      {8192, "intel", std::nullopt, "small", "qwen2.5:7b",
       "你的电脑无独立显卡、内存约 8G，可以跑 7B 模型，但纯 CPU 运行速度一般（回答会比云端慢明显）。"
       "追求速度和效果建议用「zeplon云」。"},
      {8191, "unknown", std::nullopt, "tiny", "qwen2.5:3b",
       "你的电脑无独立显卡、内存约 8G，只能跑最小的 3B 模型，纯 CPU 运行较慢，适合简单问答。"
       "要流畅又聪明，建议直接用「zeplon云」满血云端模型。"},
      // Unreadable memory.
      {0, "unknown", std::nullopt, "tiny", "qwen2.5:3b",
       "你的电脑无独立显卡、内存约 0G，只能跑最小的 3B 模型，纯 CPU 运行较慢，适合简单问答。"
       "要流畅又聪明，建议直接用「zeplon云」满血云端模型。"},
      // AMD with unknown memory is ranked by memory alone.
      {16384, "amd", std::nullopt, "small", "qwen2.5:7b",
       "你的电脑无独立显卡、内存约 16G，可以跑 7B 模型，但纯 CPU 运行速度一般（回答会比云端慢明显）。"
       "追求速度和效果建议用「zeplon云」。"},
      {32768, "apple", std::nullopt, "large", "qwen2.5:32b", "Apple 芯片 + 约 32G 统一内存，可流畅跑到 32B，体验接近云端小模型。"},
      {18432, "apple", std::nullopt, "medium", "qwen2.5:14b", "Apple 芯片 + 约 18G 内存，跑 14B 很顺，体验不错。"},
      {16384, "apple", std::nullopt, "small", "qwen2.5:7b", "Apple 芯片 + 约 16G 内存，7B 流畅，日常够用。"},
      {12288, "apple", std::nullopt, "small", "qwen2.5:7b", "Apple 芯片 + 约 12G 内存，7B 流畅，日常够用。"},
      {0, "apple", std::nullopt, "tiny", "qwen2.5:3b", "Apple 芯片但内存仅约 0G，建议跑 3B，更大可能吃紧。"},
      // 15.5 and 14.5: a tie goes to the even neighbour.
      {15872, "apple", std::nullopt, "small", "qwen2.5:7b", "Apple 芯片 + 约 16G 内存，7B 流畅，日常够用。"},
      {14848, "apple", std::nullopt, "small", "qwen2.5:7b", "Apple 芯片 + 约 14G 内存，7B 流畅，日常够用。"},
      {8192, "nvidia", 16384, "large", "qwen2.5:32b", "独显约 16G 显存，可跑到 32B，体验接近云端小模型。"},
      {8192, "nvidia", 10240, "medium", "qwen2.5:14b", "独显约 10G 显存，跑 14B 很顺，体验不错。"},
      {8192, "amd", 6144, "small", "qwen2.5:7b", "独显约 6G 显存，7B 流畅，日常够用。"},
      {8192, "amd", 4096, "tiny", "qwen2.5:3b", "独显显存约 4G 偏小，建议跑 3B，7B 可能吃紧。"},
      // Accelerated from 4000 MiB, but that is under 4 GiB.
      {8192, "amd", 4000, "small", "qwen2.5:7b", "检测到独立显卡（显存未能精确读取），先按 7B 推荐，跑不动可在下方换更小的。"},
      {8192, "nvidia", 4096, "tiny", "qwen2.5:3b", "独显显存约 4G 偏小，建议跑 3B，7B 可能吃紧。"},
      {8192, "nvidia", 2048, "small", "qwen2.5:7b", "检测到独立显卡（显存未能精确读取），先按 7B 推荐，跑不动可在下方换更小的。"},
      {8192, "nvidia", std::nullopt, "small", "qwen2.5:7b",
       "检测到独立显卡（显存未能精确读取），先按 7B 推荐，跑不动可在下方换更小的。"},
  };
  for (const auto& c : cases) {
    auto r = recommend_model(machine(c.ram_mb, c.vendor, c.vram_mb));
    // Names the row in any failure below; unknown video memory is shown as 0 there.
    SCOPED_TRACE(testing::Message() << c.vendor << " ram " << c.ram_mb << " vram " << c.vram_mb.value_or(0));
    EXPECT_EQ(r.tier, c.tier);
    EXPECT_EQ(r.model, c.model);
    EXPECT_EQ(r.note, c.note);
    // Follows acceleration and not the tier: the Apple row with 0 MiB is "tiny" and still true.
    EXPECT_EQ(r.can_run_decent, gpu_is_accelerated(c.vendor, c.vram_mb));
    ASSERT_EQ(r.alternatives.size(), 7u);
    // The recommended model has to be one of the alternatives, and its label and size must agree
    // with that entry.
    const AltModel* same = nullptr;
    for (const auto& a : r.alternatives) {
      if (a.model == r.model) same = &a;
    }
    // Ends the test before the pointer is used when no alternative matched.
    ASSERT_TRUE(same);
    EXPECT_EQ(r.model_label, same->label);
    EXPECT_EQ(r.size_gb, same->size_gb);
  }
}

// A plain nlohmann::json iterates its keys alphabetically, so these lists hold only while the
// function returns the type that keeps insertion order.
TEST(HardwareRules, JsonKeysInDeclaredOrder) {
  auto info = machine(16384, "apple", std::nullopt);
  info.gpu_name = "Apple M1";
  info.cpu_cores = 8;
  info.os = "linux";
  info.recommend = recommend_model(info);
  auto j = hardware_info_json(info);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ram_total_mb", "gpu_name", "gpu_vram_mb", "gpu_vendor", "gpu_accelerated",
                                            "cpu_cores", "os", "recommend"}));
  // An unknown value stays in the object as null; the key is not dropped.
  EXPECT_TRUE(j["gpu_vram_mb"].is_null());
  keys.clear();
  for (auto it = j["recommend"].begin(); it != j["recommend"].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"tier", "model", "model_label", "size_gb", "note", "can_run_decent",
                                            "alternatives"}));
  EXPECT_EQ(j["recommend"]["alternatives"][0].dump(),
            R"({"model":"qwen2.5:3b","label":"通义千问 2.5 · 3B","size_gb":2.0,"note":"最小，低配也能跑，聊天问答尚可"})");
  EXPECT_EQ(j["recommend"]["alternatives"][6]["model"], "gemma2:9b");
}

// The measurement with a PATH holding only the test's stand-ins.
class HardwareMeasure : public testkit::HomeTest {
 protected:
  void SetUp() override {
    saved_path_ = env_raw("PATH");
    fs::create_directories(home.bin_dir());
    env_set("PATH", home.bin_dir().string());
    sources_.meminfo = home.write_file("meminfo", kMeminfo16G);
    sources_.cpu_online = home.write_file("online", "0-11\n");
    // The folder is not created here, so a test that adds no card also covers its absence.
    sources_.drm_root = home.root() / "drm";
  }
  void TearDown() override {
    if (saved_path_) env_set("PATH", *saved_path_);
    else env_unset("PATH");
  }
  // Only shell built-ins in the stand-ins: the PATH holds nothing else.
  void print_program(const std::string& name, const std::string& text) {
    // printf repeats its format for each argument, so every line of the text becomes one quoted
    // argument and is printed on a line of its own. The text must not contain a single quote,
    // which would end the quoting.
    std::string body = "printf '%s\\n'";
    std::size_t at = 0;
    // For "a\nb" the pieces start at 0 and 2, and the loop ends at 4, past the size of 3. With <=
    // an empty text still yields one argument, so printf prints a blank line.
    while (at <= text.size()) {
      auto nl = text.find('\n', at);
      if (nl == std::string::npos) nl = text.size();
      body += " '" + text.substr(at, nl - at) + "'";
      at = nl + 1;
    }
    home.write_program(name, body);
  }
  // Writes no device id, unlike the card helper above, so the measurement has to manage with the
  // vendor alone.
  void drm_card(const std::string& card, const char* vendor, std::optional<std::uint64_t> vram) {
    home.write_file("drm/" + card + "/device/vendor", std::string(vendor) + "\n");
    if (vram) home.write_file("drm/" + card + "/device/mem_info_vram_total", std::to_string(*vram));
  }

  std::optional<std::string> saved_path_;
  HardwareSources sources_;
};

// The first line of nvidia-smi is used, not the second card, and the Intel graphics from lspci is
// ignored. 12288 MiB is 12 GiB, between the tested rows of 10 and 16, hence "medium".
TEST_F(HardwareMeasure, NvidiaSmiNamesTheCardAndItsMemory) {
  print_program("nvidia-smi", "NVIDIA GeForce RTX 3060, 12288\nNVIDIA GeForce GT 710, 2048");
  print_program("lspci", "00:02.0 VGA compatible controller: Intel Corporation UHD Graphics 630");
  auto info = measure_hardware(sources_);
  EXPECT_EQ(info.ram_total_mb, 16384u);
  EXPECT_EQ(info.cpu_cores, 12u);
  EXPECT_EQ(info.os, "linux");
  EXPECT_EQ(info.gpu_name, "NVIDIA GeForce RTX 3060");
  EXPECT_EQ(info.gpu_vram_mb, 12288u);
  EXPECT_EQ(info.gpu_vendor, "nvidia");
  EXPECT_TRUE(info.gpu_accelerated);
  EXPECT_EQ(info.recommend.tier, "medium");
  EXPECT_EQ(info.recommend.note, "独显约 12G 显存，跑 14B 很顺，体验不错。");
}

// An unreadable memory column costs only the memory; the name is kept. NVIDIA is accelerated
// without a known size, so the cautious 7B suggestion follows.
TEST_F(HardwareMeasure, NvidiaMemoryColumnNotANumber) {
  print_program("nvidia-smi", "Tesla T4, [N/A]");
  auto info = measure_hardware(sources_);
  EXPECT_EQ(info.gpu_name, "Tesla T4");
  EXPECT_FALSE(info.gpu_vram_mb);
  EXPECT_EQ(info.recommend.tier, "small");
  EXPECT_EQ(info.recommend.note, "检测到独立显卡（显存未能精确读取），先按 7B 推荐，跑不动可在下方换更小的。");
  EXPECT_TRUE(hardware_info_json(info)["gpu_vram_mb"].is_null());
}

TEST_F(HardwareMeasure, LspciNamesTheDedicatedCardAndSysfsItsMemory) {
  // nvidia-smi present but silent (no NVIDIA driver loaded): lspci decides.
  home.write_program("nvidia-smi", "echo 'NVIDIA-SMI has failed' >&2; exit 9");
  print_program("lspci",
                "00:02.0 VGA compatible controller: Intel Corporation UHD Graphics 630 (rev 02)\n"
                "03:00.0 VGA compatible controller: Advanced Micro Devices, Inc. [AMD/ATI] Navi 23 [Radeon RX 6600] (rev c7)");
  // The Intel card comes first in both sources. It must give way to the dedicated AMD card, and
  // the memory has to come from card1: 8 GiB in bytes becomes 8192 MiB.
  drm_card("card0", "0x8086", std::nullopt);
  drm_card("card1", "0x1002", 8ull << 30);
  auto info = measure_hardware(sources_);
  EXPECT_EQ(info.gpu_name, "Advanced Micro Devices, Inc. [AMD/ATI] Navi 23 [Radeon RX 6600]");
  EXPECT_EQ(info.gpu_vram_mb, 8192u);
  EXPECT_EQ(info.gpu_vendor, "amd");
  EXPECT_TRUE(info.gpu_accelerated);
  EXPECT_EQ(info.recommend.note, "独显约 8G 显存，7B 流畅，日常够用。");
}

TEST_F(HardwareMeasure, WithoutLspciTheKernelsCardListNamesTheVendor) {
  drm_card("card0", "0x8086", std::nullopt);
  drm_card("card1", "0x1002", 2ull << 30);
  auto info = measure_hardware(sources_);
  // Only a vendor id is known here, so the name is a general one for that vendor and not a model.
  EXPECT_EQ(info.gpu_name, "AMD Radeon Graphics");
  EXPECT_EQ(info.gpu_vram_mb, 2048u);
  EXPECT_EQ(info.gpu_vendor, "amd");
  EXPECT_FALSE(info.gpu_accelerated);  // under 4000 MiB
  // Without acceleration the 2 GiB of video memory play no part; the tier comes from the 16 GiB of
  // RAM.
  EXPECT_EQ(info.recommend.tier, "small");
}

TEST_F(HardwareMeasure, IntelGraphicsRanksByMemory) {
  // Replaces the 16 GiB file from SetUp. 8388608 kB is exactly 8192 MiB, the lowest size that
  // still gets the 7B model.
  sources_.meminfo = home.write_file("meminfo", "MemTotal: 8388608 kB\n");
  print_program("lspci", "00:02.0 VGA compatible controller: Intel Corporation HD Graphics 620 (rev 02)");
  auto info = measure_hardware(sources_);
  EXPECT_EQ(info.gpu_vendor, "intel");
  EXPECT_FALSE(info.gpu_accelerated);
  EXPECT_EQ(info.recommend.tier, "small");
  EXPECT_EQ(info.recommend.note,
            "你的电脑无独立显卡、内存约 8G，可以跑 7B 模型，但纯 CPU 运行速度一般（回答会比云端慢明显）。"
            "追求速度和效果建议用「zeplon云」。");
}

TEST_F(HardwareMeasure, NothingReadable) {
  // No graphics at all is not Apple silicon on this system, and unreadable
  // memory counts as 0.
  sources_.meminfo = home.write_file("meminfo", "garbage\n");
  auto info = measure_hardware(sources_);
  EXPECT_EQ(info.ram_total_mb, 0u);
  EXPECT_FALSE(info.gpu_name);
  EXPECT_EQ(info.gpu_vendor, "unknown");
  EXPECT_FALSE(info.gpu_accelerated);
  EXPECT_EQ(info.recommend.tier, "tiny");
  EXPECT_EQ(info.recommend.model, "qwen2.5:3b");
}

// Blank output, a program that is not found and a run over the time limit all give nullopt. A
// non-zero exit code does not: the text of "bytes" is returned although it exits with 3.
TEST_F(HardwareMeasure, CaptureStdout) {
  // The message on stderr shows that only stdout is captured; mixed in, it would make the result
  // non-blank.
  home.write_program("blank", "echo '  '; echo out-of-band >&2");
  home.write_program("bytes", "printf 'a\\377b'; exit 3");
  home.write_program("slow", "/bin/sleep 5; echo late");
  EXPECT_FALSE(capture_stdout("blank", {}));
  // The byte 0xFF is not valid UTF-8 and is replaced by U+FFFD, the three bytes EF BF BD. The
  // literal is split because a "b" right after \xBD would be read as another hex digit.
  EXPECT_EQ(capture_stdout("bytes", {}), "a\xEF\xBF\xBD" "b");
  EXPECT_FALSE(capture_stdout("no-such-program", {}));
  EXPECT_FALSE(capture_stdout("slow", {}, std::chrono::milliseconds(200)));
}

// Uses the machine's real tools and files, so it checks only what holds on any Linux machine: the
// shape, non-zero memory and values that must agree with each other.
TEST(HardwarePage, DetectHardwareOnThisMachine) {
  testkit::TempHome home;
  wire_machine();
  testkit::FakePage page;
  auto reply = page.call("detect_hardware");
  ASSERT_TRUE(reply.ok) << reply.value_text;
  const auto j = reply.value();
  // Must stop the test if it fails: j is const, and indexing a const object with a missing key is
  // undefined.
  ASSERT_TRUE(j.is_object()) << j.dump();
  EXPECT_FALSE(j.contains("error")) << j.dump();
  EXPECT_GT(j["ram_total_mb"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(j["cpu_cores"].get<unsigned>(), logical_cpu_count());
  EXPECT_EQ(j["os"], "linux");
  EXPECT_EQ(j["recommend"]["alternatives"].size(), 7u);
  EXPECT_EQ(j["recommend"]["can_run_decent"], j["gpu_accelerated"]);
}

}  // namespace
}  // namespace kavio
