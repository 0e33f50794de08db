// Folder listings, file previews, pasted images and produced files.
#include "shell_fixture.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <set>

#include "platform/desktop_bridge.hpp"
#include "platform/fd.hpp"
#include "platform/thread.hpp"

namespace kavio::testing_shell {
namespace {

// Sends the file commands by name through the fake desktop and compares each reply with real files
// built in the test's temporary home. `value()` serves for results and refusals alike, so an
// expected error is simply its message text. Size limits are probed with sparse files, which
// report a large size while using almost no disk. One test takes a command body out of the table
// instead and runs it on several threads at once. Opening and revealing go to the fixture's
// recording `xdg-open`, whose log is polled because the helper is not waited for.
class ShellFiles : public ShellTest {
 protected:
  // Keeps the order of the listing and marks folders with a trailing slash, so one vector
  // comparison checks order, kind and hidden entries together.
  std::vector<std::string> names(const json& listing) {
    std::vector<std::string> out;
    for (const auto& e : listing) out.push_back(e["name"].get<std::string>() + (e["is_dir"].get<bool>() ? "/" : ""));
    return out;
  }

  // A file of `size` bytes that takes no disk space, `head` at its start.
  fs::path sparse(const std::string& rel, std::uint64_t size, const std::string& head = "") {
    fs::path p = home.write_file(rel, head);
    // Growing the file leaves a hole that reads back as zero bytes. `size` must not be smaller
    // than `head`, or the head itself is cut.
    fs::resize_file(p, size);
    return p;
  }

  // Sets the access and modification times to `age` before now, in whole seconds; a negative age
  // gives a time in the future. `lutimes` changes a link itself, not its target. A failed
  // assertion leaves this helper only, and the calling test runs on.
  void set_age(const fs::path& p, std::chrono::seconds age) {
    auto when = std::chrono::system_clock::now() - age;
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    timeval times[2] = {{secs, 0}, {secs, 0}};
    ASSERT_EQ(::lutimes(p.c_str(), times), 0);
  }
};

TEST_F(ShellFiles, ListDirPutsFoldersFirstAndHidesNoise) {
  const fs::path dir = home.root() / "w";
  for (std::string f : {"B.txt", "a.txt", ".env", "Émile.md", "éclair.md"}) home.write_file("w/" + f, "12345");
  for (std::string d : {"docs", ".git", "node_modules", "dist", "Zeta"}) fs::create_directories(dir / d);

  json plain = call("list_dir", {{"path", dir.string()}}).value();
  // The order ignores case: by plain bytes "Zeta" would come before "docs". That holds beyond
  // ASCII too, since é and É compare as equal and the next letter decides, c before m. `.env`
  // stays while `.git` goes, so a leading dot alone does not hide an entry.
  EXPECT_EQ(names(plain),
            (std::vector<std::string>{"docs/", "Zeta/", ".env", "a.txt", "B.txt", "éclair.md", "Émile.md"}));
  EXPECT_EQ(plain[2], (json{{"name", ".env"}, {"path", (dir / ".env").string()}, {"is_dir", false}, {"size", 5}}));
  // Folders report 0, not the size the file system gives the directory itself.
  EXPECT_EQ(plain[0]["size"], 0);

  // The added slash at the end of the path must not show up in the paths of the entries.
  json noisy = call("list_dir", {{"path", dir.string() + "/"}, {"showNoise", true}}).value();
  EXPECT_EQ(names(noisy), (std::vector<std::string>{".git/", "dist/", "docs/", "node_modules/", "Zeta/", ".env", "a.txt",
                                                    "B.txt", "éclair.md", "Émile.md"}));
  EXPECT_EQ(noisy[5]["path"], (dir / ".env").string()) << "no doubled slash";
  // An explicit null for `showNoise` counts the same as leaving it out.
  EXPECT_EQ(names(call("list_dir", {{"path", dir.string()}, {"showNoise", nullptr}}).value()), names(plain));
}

TEST_F(ShellFiles, ListDirFollowsTheGivenLinkButNotLinksInside) {
  fs::create_directories(home.root() / "target" / "inner");
  home.write_file("target/f.txt", "x");
  fs::create_directory_symlink(home.root() / "target", home.root() / "via");
  fs::create_directory_symlink(home.root() / "target" / "inner", home.root() / "target" / "link");

  json listing = call("list_dir", {{"path", (home.root() / "via").string()}}).value();
  // `link` leads to a folder, yet it has no slash and sorts after `f.txt`: entries are judged by
  // the link itself, while the path given to the command is followed.
  EXPECT_EQ(names(listing), (std::vector<std::string>{"inner/", "f.txt", "link"}));
  // A symbolic link's size is the length of the path stored in it, here the absolute path of
  // `inner`.
  EXPECT_EQ(listing[2]["size"], (home.root() / "target" / "inner").string().size()) << "the link's own size";

  const std::string file = (home.root() / "target" / "f.txt").string();
  EXPECT_EQ(call("list_dir", {{"path", file}}).value(), "不是目录: " + file);
  // The message repeats the path as it was sent, with the tilde left in place.
  EXPECT_EQ(call("list_dir", {{"path", "~/nowhere"}}).value(), "不是目录: ~/nowhere");
}

TEST_F(ShellFiles, ListDirStopsAt2000Entries) {
  const fs::path dir = home.root() / "many";
  fs::create_directories(dir);
  // Each temporary stream creates an empty file and closes it at once, so 2500 descriptors are not
  // held open together.
  for (int i = 0; i < 2500; ++i) std::ofstream(dir / fmt::format("f{}", i));
  // Only the count is compared: which 2000 of the 2500 names come back depends on the order in
  // which the file system hands them out.
  EXPECT_EQ(call("list_dir", {{"path", dir.string()}}).value().size(), 2000u);
}

TEST_F(ShellFiles, ReadTextFileKeepsThePrefixAndSaysWhenItCut) {
  const std::string notice = "\n\n…（文件过大，仅显示前 256KB）";
  const std::string big(300000, 'a');
  const std::string exact(262144, 'b');
  struct Case {
    std::string content;
    json max_bytes;
    std::string expected;
  };
  // The default limit is 262144 bytes, 256 * 1024. A file of exactly that size comes back whole
  // without the notice; one byte more adds it. In the fourth case the extra byte is a NUL, which
  // lies past the kept part and so does not make the file binary. With a limit of 4, "ab" and two
  // of the three bytes of a character remain, and those two become a single U+FFFD.
  const std::vector<Case> cases = {
      {big, nullptr, std::string(262144, 'a') + notice},
      {exact, nullptr, exact},
      {std::string(20, 'c'), 10, std::string(10, 'c') + notice},
      {std::string(262144, 'd') + std::string(1, '\0'), nullptr, std::string(262144, 'd') + notice},
      {"ab\xe4\xbd\xa0", 4, "ab\xef\xbf\xbd" + notice},  // a character cut at the end
      {"bad \xff byte", nullptr, "bad \xef\xbf\xbd byte"},
      {"", nullptr, ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    fs::path p = home.write_file(fmt::format("t{}", i), cases[i].content);
    json args = {{"path", p.string()}};
    // A null limit means the argument is left out altogether, which brings the default into play.
    if (!cases[i].max_bytes.is_null()) args["maxBytes"] = cases[i].max_bytes;
    PageReply r = call("read_text_file", args);
    ASSERT_TRUE(r.ok) << i << ": " << r.value_text;
    EXPECT_EQ(r.value().get<std::string>(), cases[i].expected) << i;
  }

  // The length must be given: without it the string would end at the NUL. 4 + 1 + 4 makes 9 bytes.
  fs::path binary = home.write_file("bin", std::string("head\0tail", 9));
  EXPECT_EQ(call("read_text_file", {{"path", binary.string()}}).value(), "二进制文件，不支持预览");
  // The NUL sits at offset 4, so a limit of 4 keeps just "head".
  EXPECT_TRUE(call("read_text_file", {{"path", binary.string()}, {"maxBytes", 4}}).ok) << "only the kept part counts";
  EXPECT_EQ(call("read_text_file", {{"path", (home.root() / "missing").string()}}).value(),
            "读取失败: No such file or directory");
  EXPECT_EQ(call("read_text_file", {{"path", home.root().string()}}).value(), "读取失败: Is a directory");
  // A negative limit fails while the arguments are read, so the message names the argument and the
  // command instead of a reading error.
  EXPECT_EQ(call("read_text_file", {{"path", binary.string()}, {"maxBytes", -1}}).value(),
            "invalid args `maxBytes` for command `read_text_file`: invalid value: integer `-1`, expected u64");
}

TEST_F(ShellFiles, PreviewsReadOnlyWhatTheirLimitsAllow) {
  // Sixty-four gibibytes that take no disk: reading them whole would never end.
  const std::uint64_t huge = 64ull << 30;
  // The 300000 letters reach past the 262144 bytes kept, so the zeros of the hole stay out of the
  // preview and cannot make it look binary.
  fs::path text = sparse("huge.log", huge, std::string(300000, 'x'));
  PageReply r = call("read_text_file", {{"path", text.string()}});
  ASSERT_TRUE(r.ok) << r.value_text;
  EXPECT_EQ(r.value().get<std::string>(), std::string(262144, 'x') + "\n\n…（文件过大，仅显示前 256KB）");

  fs::path image = sparse("huge.png", huge);
  EXPECT_EQ(call("read_file_data_url", {{"path", image.string()}}).value(), "图片过大（>20MB）");
}

TEST_F(ShellFiles, ReadFileDataUrlChecksTheNameThenTheSize) {
  const std::string bytes = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
  struct Case {
    std::string name, mime;
  };
  // The same PNG bytes are used under every name, so `photo.JPG` coming back as image/jpeg shows
  // that the type follows the name, not the content. Case is ignored and the last extension
  // counts, as in `x.tar.png`.
  for (const Case& c : {Case{"photo.JPG", "image/jpeg"}, Case{"a.jpeg", "image/jpeg"}, Case{"b.png", "image/png"},
                        Case{"c.WebP", "image/webp"}, Case{"d.gif", "image/gif"}, Case{"e.bmp", "image/bmp"},
                        Case{"x.tar.png", "image/png"}}) {
    fs::path p = home.write_file("img/" + c.name, bytes);
    EXPECT_EQ(call("read_file_data_url", {{"path", p.string()}}).value(),
              "data:" + c.mime + ";base64," + base64_encode(bytes))
        << c.name;
  }
  const std::string only = "只支持图片文件（png/jpg/jpeg/webp/gif/bmp）";
  // The folder `nothing` does not exist, so a refusal about the type proves that the name is
  // checked before the file is touched. `.png` is a bare dot name without an extension. `dir.png/`
  // passes the name check and fails later, at the missing file.
  for (std::string name : {"photo.heic", "png", ".png", "a.png.txt", "dir.png/"}) {
    EXPECT_EQ(call("read_file_data_url", {{"path", (home.root() / "nothing" / name).string()}}).value(),
              name == "dir.png/" ? json("读取失败: No such file or directory") : json(only))
        << name;
  }
  EXPECT_EQ(call("read_file_data_url", {{"path", sparse("big.png", 21000000).string()}}).value(), "图片过大（>20MB）");
  // One byte over the limit of 20 * 1024 * 1024 = 20971520.
  EXPECT_EQ(call("read_file_data_url", {{"path", sparse("edge.png", 20971521).string()}}).value(), "图片过大（>20MB）");
  // Twenty mebibytes travel as a 28 MB JSON text both ways: more time than a
  // small call's on a busy machine with the sanitizers.
  json at_limit = testkit::call_page(*desktop, "main", "read_file_data_url",
                                     {{"path", sparse("limit.png", 20971520).string()}}, 100s)
                      .value();
  ASSERT_TRUE(at_limit.is_string());
  // Base64 turns 3 bytes into 4 characters. 20971520 is 6990506 full groups with 2 bytes left
  // over, and those take one more padded group, hence the + 4.
  EXPECT_EQ(at_limit.get<std::string>().size(), std::string("data:image/png;base64,").size() + 20971520 / 3 * 4 + 4);
}

TEST_F(ShellFiles, PipesDevicesAndSocketsAreRefusedWithoutHoldingUpLaterCommands) {
  const fs::path dir = home.root() / "odd";
  fs::create_directories(dir);
  const fs::path pipe = dir / "pipe.png";  // a named pipe nobody writes to
  // Opening a pipe for reading normally blocks until a writer appears, so a command that simply
  // opened this file would not return.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const fs::path sock = dir / "sock.png";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // `strcpy` checks no length, so the path must fit beforehand; the strict comparison leaves room
  // for the closing NUL.
  ASSERT_LT(sock.string().size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sock.c_str());
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // `bind` alone creates the socket file. Nothing listens or accepts, as only the kind of file
  // matters here.
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  const fs::path zero = dir / "zero.png";  // endless zeros behind an image name
  // The device reports a size of 0 but reading it never ends, so a size limit alone would let it
  // through.
  fs::create_symlink("/dev/zero", zero);

  // The message carries the path as sent: for `zero.png` it names the link, not /dev/zero.
  auto refused = [](const fs::path& p) { return json("读取失败: 不是普通文件: " + p.string()); };
  struct Case {
    std::string command;
    fs::path path;
    json expected;
  };
  // `openable` is judged by the name alone: the pipe called `pipe.png` gets true although it does
  // not count as an existing file, and /dev/zero, having no extension, gets false.
  const std::vector<Case> cases = {
      {"read_text_file", pipe, refused(pipe)},
      {"read_text_file", "/dev/zero", refused("/dev/zero")},
      {"read_text_file", zero, refused(zero)},
      {"read_text_file", sock, refused(sock)},
      {"read_file_data_url", pipe, refused(pipe)},
      {"read_file_data_url", zero, refused(zero)},
      {"read_file_data_url", sock, refused(sock)},
      // The commands that only look at the path answer as for any other non-file.
      {"list_dir", pipe, json("不是目录: " + pipe.string())},
      {"produced_file_info", pipe, {{"exists", false}, {"openable", true}, {"size", 0}}},
      {"produced_file_info", "/dev/zero", {{"exists", false}, {"openable", false}, {"size", 0}}},
      {"open_produced_file", pipe, json("这个文件不在了 —— AI 可能把路径说错了，或者它还没真正写出来")},
      {"open_produced_file", zero, json("这个文件不在了 —— AI 可能把路径说错了，或者它还没真正写出来")},
  };
  // One reply within a deadline. A call stuck opening the pipe is set free (a
  // writer comes and goes) so that a fault fails the test instead of hanging it.
  auto answer = [&](const std::string& name, const json& args) -> std::optional<PageReply> {
    auto reply = desktop->invoke("main", name, args);
    if (reply.wait_for(5s) == std::future_status::ready) return reply.get();
    testkit::wait_until([&] {
      // With O_NONBLOCK this open fails at once while nobody reads the pipe. If a command is stuck
      // in its own open, this one succeeds and releases it, and closing the descriptor then gives
      // the reader an end of file. Repeating it covers a reader that arrives late.
      UniqueFd writer(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
      return reply.wait_for(50ms) == std::future_status::ready;
    });
    return std::nullopt;
  };
  for (const Case& c : cases) {
    const std::string what = c.command + " " + c.path.string();
    auto reply = answer(c.command, {{"path", c.path.string()}});
    EXPECT_TRUE(reply) << what << ": no answer, the command thread is held up";
    if (reply) {
      EXPECT_EQ(reply->value(), c.expected) << what;
    }
    // A second, harmless command after each case shows that commands are still being served. If it
    // gets no answer the test stops, as the remaining cases would only wait out their deadlines
    // too.
    auto env = answer("get_env", json::object());
    ASSERT_TRUE(env) << "after " << what;
    EXPECT_TRUE(env->ok) << env->value_text;
  }

  // Links to regular files read as before.
  fs::create_symlink(home.write_file("real/notes.txt", "hello"), dir / "link.txt");
  EXPECT_EQ(call("read_text_file", {{"path", (dir / "link.txt").string()}}).value(), "hello");
  const std::string bytes = std::string("\x89PNG\r\n\x1a\n", 8);
  fs::create_symlink(home.write_file("real/pic.png", bytes), dir / "link.png");
  EXPECT_EQ(call("read_file_data_url", {{"path", (dir / "link.png").string()}}).value(),
            "data:image/png;base64," + base64_encode(bytes));
}

TEST_F(ShellFiles, SavePastedImageCleansTheExtensionAndKeepsTheBytes) {
  struct Case {
    json ext;
    std::string suffix;
  };
  // ASCII letters are kept in their own case, everything else is dropped, and at most five
  // characters remain: `webpjpeg` becomes `webpj`. When nothing is left, as with "--" or "图片", or
  // no extension is sent, `png` is used.
  for (const Case& c : {Case{".J-P-G!", ".JPG"}, Case{"webpjpeg", ".webpj"}, Case{nullptr, ".png"},
                        Case{"--", ".png"}, Case{"txt", ".txt"}, Case{"图片", ".png"}}) {
    json args = {{"bytes", {1, 2, 255}}};
    if (!c.ext.is_null()) args["ext"] = c.ext;
    PageReply r = call("save_pasted_image", args);
    ASSERT_TRUE(r.ok) << r.value_text;
    fs::path saved = r.value().get<std::string>();
    EXPECT_EQ(saved.parent_path(), tmp / "kavio-paste");
    // paste-{ms}-{pid}.{ext}, with a running number after the pid when the
    // millisecond was taken already.
    const std::regex pattern(fmt::format(R"(paste-\d+-{}(-\d+)?\.{})", ::getpid(), c.suffix.substr(1)));
    EXPECT_TRUE(std::regex_match(saved.filename().string(), pattern)) << saved;
    EXPECT_EQ(testkit::slurp(saved), std::string("\x01\x02\xff", 3));
  }
  // An empty array is well formed and is refused by the command itself; 256 does not fit a byte
  // and is refused while the arguments are read.
  EXPECT_EQ(call("save_pasted_image", {{"bytes", json::array()}}).value(), "空图片");
  EXPECT_EQ(call("save_pasted_image", {{"bytes", {1, 256}}}).value(),
            "invalid args `bytes` for command `save_pasted_image`: invalid value: integer `256`, expected u8");
}

// The body is called directly rather than through `invoke`, so four pastes can really run at the
// same moment.
TEST_F(ShellFiles, PastesInOneMillisecondNeverOverwriteEachOther) {
  CommandBody body;
  for (auto& [name, b] : shell_detail::desktop_shell_command_bodies()) {
    if (name == "save_pasted_image") body = b;
  }
  ASSERT_TRUE(body);
  // Four threads paste as fast as they can: many pastes share a millisecond.
  constexpr int kThreads = 4, kEach = 100;
  // Sized before the threads start and not resized afterwards. Each thread appends to its own
  // inner vector, so no lock is needed.
  std::vector<std::vector<std::string>> paths(kThreads);
  std::vector<JoinableThread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back("paster", [&, t] {
      for (int i = 0; i < kEach; ++i) {
        // The pair {t, i} is different for every paste, so a file overwritten by another paste
        // shows the wrong bytes.
        auto args = std::make_shared<const json>(json{{"bytes", {t, i}}});
        CommandCall c{"save_pasted_image", "main", CommandArgs("save_pasted_image", args, std::nullopt, {}), app};
        auto reply = body(c);
        // An error text takes the place of the path, which keeps index `i` in step with the bytes
        // {t, i} checked below.
        paths[t].push_back(reply ? reply->get<std::string>() : "error: " + reply.error());
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> distinct;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) {
      distinct.insert(paths[t][i]);
      // The braces build the string from two single characters, so the NUL bytes for t = 0 or i =
      // 0 are kept.
      EXPECT_EQ(testkit::slurp(paths[t][i]), std::string({static_cast<char>(t), static_cast<char>(i)})) << paths[t][i];
    }
  }
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST_F(ShellFiles, APasteSweepsFilesOlderThanADay) {
  const fs::path dir = tmp / "kavio-paste";
  fs::create_directories(dir / "old-folder");
  std::ofstream(dir / "old.png") << "x";
  std::ofstream(dir / "recent.png") << "x";
  std::ofstream(dir / "future.png") << "x";
  // Ages are set after the writing, since writing would make the files new again. 25 and 23 hours
  // lie on either side of the one-day limit. `future.png` has a negative age, which must not be
  // taken for a huge one, and the old folder checks that the sweep removes files only.
  set_age(dir / "old.png", std::chrono::hours(25));
  set_age(dir / "recent.png", std::chrono::hours(23));
  set_age(dir / "future.png", -std::chrono::hours(48));
  set_age(dir / "old-folder", std::chrono::hours(48));
  // The checks follow the reply directly, so the sweep has to be finished before the command
  // answers.
  ASSERT_TRUE(call("save_pasted_image", {{"bytes", {1}}}).ok);
  EXPECT_FALSE(fs::exists(dir / "old.png"));
  EXPECT_TRUE(fs::exists(dir / "recent.png"));
  EXPECT_TRUE(fs::exists(dir / "future.png"));
  EXPECT_TRUE(fs::exists(dir / "old-folder"));
}

TEST_F(ShellFiles, ProducedFileInfoReportsPresenceTypeAndSize) {
  const fs::path folder = home.root() / "out";
  fs::create_directories(folder);
  home.write_file("out/report.pdf", "12345");
  fs::create_symlink(folder / "report.pdf", folder / "link.PDF");
  struct Case {
    fs::path path;
    json expected;
  };
  // A missing `.docx` is still openable, because that answer comes from the extension alone.
  // `link.PDF` reports the 5 bytes of its target, not the length of the link.
  for (const Case& c : {Case{folder / "report.docx", {{"exists", false}, {"openable", true}, {"size", 0}}},
                        Case{folder / "report.pdf", {{"exists", true}, {"openable", true}, {"size", 5}}},
                        Case{folder / "link.PDF", {{"exists", true}, {"openable", true}, {"size", 5}}},
                        Case{folder / "run.sh", {{"exists", false}, {"openable", false}, {"size", 0}}}}) {
    EXPECT_EQ(call("produced_file_info", {{"path", c.path.string()}}).value(), c.expected) << c.path;
  }
  // A folder's own size differs between file systems, so the expected number is read from the
  // system instead of being written down.
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(call("produced_file_info", {{"path", folder.string()}}).value(),
            (json{{"exists", false}, {"openable", false}, {"size", st.st_size}}))
      << "a folder: not a file, with its own size";
}

TEST_F(ShellFiles, ProducedFilesOpenOnlyKnownKindsAndRevealAnything) {
  record_program("xdg-open");
  const fs::path pdf = home.write_file("out/Report.PDF", "x");
  const fs::path sh = home.write_file("out/run.sh", "x");
  const fs::path bare = home.write_file("out/Notes", "x");
  const std::string gone = "这个文件不在了 —— AI 可能把路径说错了，或者它还没真正写出来";

  EXPECT_EQ(call("open_produced_file", {{"path", pdf.string()}}).value(), nullptr);
  EXPECT_EQ(call("open_produced_file", {{"path", sh.string()}}).value(),
            "为安全起见不能直接打开 .sh 文件。点「在文件夹中显示」，确认清楚再自己打开");
  // Without an extension the message has nothing to put after the dot, and a lone "." remains.
  EXPECT_EQ(call("open_produced_file", {{"path", bare.string()}}).value(),
            "为安全起见不能直接打开 . 文件。点「在文件夹中显示」，确认清楚再自己打开");
  EXPECT_EQ(call("open_produced_file", {{"path", (home.root() / "out" / "gone.pdf").string()}}).value(), gone);
  EXPECT_EQ(call("open_produced_file", {{"path", (home.root() / "out").string()}}).value(), gone) << "a folder";
  // Of the five calls above only the first reaches the helper; the refused kinds, the missing file
  // and the folder leave no record.
  EXPECT_EQ(calls("xdg-open"), std::vector<std::string>{pdf.string()});

  EXPECT_EQ(call("reveal_produced_file", {{"path", sh.string()}}).value(), nullptr);
  EXPECT_EQ(call("reveal_produced_file", {{"path", bare.string()}}).value(), nullptr);
  EXPECT_EQ(call("reveal_produced_file", {{"path", (home.root() / "out").string()}}).value(), nullptr);
  EXPECT_EQ(call("reveal_produced_file", {{"path", (home.root() / "gone.txt").string()}}).value(), gone);
  // One record from the opening and three from the reveals; the missing file adds none.
  EXPECT_EQ(calls("xdg-open", 4).size(), 4u);

  // PATH now names a folder that does not exist, so the helper cannot be started. `TearDown` puts
  // the old value back.
  env_set("PATH", (home.root() / "nowhere").string());
  EXPECT_EQ(call("open_produced_file", {{"path", pdf.string()}}).value(), "打开失败: No such file or directory");
  EXPECT_EQ(call("reveal_produced_file", {{"path", pdf.string()}}).value(), "定位失败: No such file or directory");
}

}  // namespace
}  // namespace kavio::testing_shell
