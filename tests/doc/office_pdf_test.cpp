// Office files to cached PDFs: with stand-in soffice programs where timing or
// LibreOffice's own answers must be forced, and with the real LibreOffice.
#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "doc/doc.hpp"
#include "doc_fixture.hpp"
#include "host/fake_page.hpp"
#include "lib/text.hpp"
#include "platform/process.hpp"
#include "platform/thread.hpp"
#include "testkit/build_paths.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using doctest::sample;

class OfficePdf : public testkit::HomeTest {
 protected:
  fs::path docs() const { return home.root() / "docs"; }
  fs::path calls_log() const { return home.root() / "soffice-calls.log"; }

  // The target name is free, so one sample can stand for several sources with different cache
  // keys.
  fs::path place(const std::string& sample_name, const fs::path& target) const {
    fs::create_directories(target.parent_path());
    fs::copy_file(sample(sample_name), target, fs::copy_options::overwrite_existing);
    return target;
  }
  // A stand-in soffice first on the search path: records its arguments one per
  // line (a blank line after each run), then runs `body` ($8 is the output
  // folder, $9 the source). Each run's record is appended in one write, so two
  // runs at once never interleave their lines.
  void fake_soffice(const std::string& body) const {
    // "for a do" walks the arguments without consuming them, so the body can still use $8 and $9.
    // Arguments x and y are logged as "x", "y" and an empty line, because printf adds one more
    // line break to the collected text.
    home.write_program("soffice", "rec=; for a do rec=\"$rec$a\n\"; done; printf '%s\\n' \"$rec\" >> '" +
                                      calls_log().string() + "'\n" + body);
  }
  // Turns the log back into one argument list per run. It relies on the format fake_soffice
  // writes: the last line is ended, and no argument is empty, since an empty line closes a run.
  static std::vector<std::vector<std::string>> split_runs(const std::string& log) {
    std::vector<std::vector<std::string>> runs(1);
    std::size_t start = 0;
    while (start < log.size()) {
      auto end = log.find('\n', start);
      std::string line = log.substr(start, end - start);
      if (line.empty()) runs.emplace_back();
      else runs.back().push_back(line);
      start = end + 1;
    }
    // The blank line after the last run has already opened another list, which is dropped here.
    // One run thus gives one list, and an empty log gives none.
    runs.pop_back();
    return runs;
  }
  // Two conversions started together; each gives its PDF (empty when it gave none).
  static std::pair<fs::path, fs::path> convert_at_once(const fs::path& a, const fs::path& b,
                                                       const ConvertLimits& limits = {}) {
    // Each thread writes its own result, and both are read after the joins, so no lock is needed.
    std::expected<std::optional<fs::path>, std::string> ra, rb;
    JoinableThread first("convert-a", [&] { ra = convert_office_to_pdf(a.string(), limits); });
    JoinableThread second("convert-b", [&] { rb = convert_office_to_pdf(b.string(), limits); });
    first.join();
    second.join();
    // A failed conversion is recorded here and becomes an empty path, which callers can test
    // before going on.
    auto pdf = [](const auto& r) {
      EXPECT_TRUE(r && *r) << (r ? "no conversion" : r.error());
      return r && *r ? **r : fs::path();
    };
    return {pdf(ra), pdf(rb)};
  }
  static bool is_pdf(const fs::path& path) { return testkit::slurp(path).starts_with("%PDF"); }
};

TEST_F(OfficePdf, ConvertedKindsAndCacheKeys) {
  // The last extension decides, in either letter case: "a.PPTX" converts, while "a.pptx.bak" and a
  // file simply named "pptx" do not.
  struct Case {
    const char* path;
    bool converted;
  } cases[] = {{"/d/a.pptx", true}, {"/d/a.PPTX", true}, {"/d/a.ppt", true},  {"/d/a.odp", true},
               {"/d/a.doc", true},  {"/d/a.odt", true},  {"/d/a.docx", false}, {"/d/a.xlsx", false},
               {"/d/a.pdf", false}, {"/d/pptx", false},  {"/d/a.pptx.bak", false}};
  for (const auto& c : cases) EXPECT_EQ(needs_pdf_conversion(c.path), c.converted) << c.path;

  // A file that cannot be read counts with size and time 0: "/nowhere/x.pptx|0|0".
  EXPECT_EQ(officepdf_cache_key("/nowhere/x.pptx"), "5c569898e05b6a3f");
  const fs::path file = place("deck.pptx", docs() / "deck.pptx");
  const std::string key = officepdf_cache_key(file.string());
  EXPECT_EQ(key.size(), 16u);
  EXPECT_EQ(officepdf_cache_key(file.string()), key);
  // The content stays the same; a later modification time alone has to give another key, or an
  // edited file would be served its old PDF.
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
  EXPECT_NE(officepdf_cache_key(file.string()), key);
  EXPECT_EQ(officepdf_cache_dir(), home.root() / ".kavio/cache/officepdf");
}

// The kind is looked at before the file: a missing .docx is simply not converted, while a missing
// .pptx is an error. A relative path is refused, including one that soffice could take for an
// option.
TEST_F(OfficePdf, OtherKindsAndBadPathsStartNothing) {
  fake_soffice("exit 1");
  struct Case {
    std::string path;
    std::optional<std::string> error;  // none: no conversion, no error
  } cases[] = {
      {(docs() / "missing.docx").string(), std::nullopt},
      {(docs() / "missing.xlsx").string(), std::nullopt},
      {(docs() / "missing").string(), std::nullopt},
      {(docs() / "missing.pptx").string(), "文件不存在：" + (docs() / "missing.pptx").string()},
      {"deck.pptx", "文件路径必须是绝对路径：deck.pptx"},
      {"-deck.pptx", "文件路径必须是绝对路径：-deck.pptx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = convert_office_to_pdf(c.path);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_FALSE(r->has_value());
    }
  }
  EXPECT_FALSE(fs::exists(calls_log()));
}

TEST_F(OfficePdf, TheProducedPdfIsCachedUnderItsKey) {
  // LibreOffice names its output after the source; one that names it otherwise
  // is still found.
  fake_soffice("case \"$9\" in *report*) printf '%%PDF-1 report' > \"$8/report.final.pdf\" ;;"
               " *) printf '%%PDF-1 other' > \"$8/other-name.pdf\" ;; esac");
  // Two dots in the name: only the last extension is replaced, so the PDF is called
  // report.final.pdf.
  const fs::path report = place("deck.pptx", docs() / "report.final.pptx");
  const fs::path other = place("note.odt", docs() / "note.odt");
  const fs::path cache = home.root() / ".kavio/cache/officepdf";

  auto r = convert_office_to_pdf(report.string());
  ASSERT_TRUE(r && *r) << (r ? "no conversion" : r.error());
  // A cached PDF lies in a folder named by its key and keeps the file name that the office program
  // gave it.
  EXPECT_EQ(**r, cache / officepdf_cache_key(report.string()) / "report.final.pdf");
  EXPECT_EQ(testkit::slurp(**r), "%PDF-1 report");
  auto runs = split_runs(testkit::slurp(calls_log()));
  ASSERT_EQ(runs.size(), 1u);
  // The list counts from 0 and the shell from 1: the profile is entry 0, the six fixed options are
  // 1 to 6, the output folder is 7 ($8) and the source is 8 ($9).
  ASSERT_EQ(runs[0].size(), 9u);
  EXPECT_EQ(runs[0][0], "-env:UserInstallation=file:///" + (cache / "_profile").string());
  EXPECT_EQ(std::vector<std::string>(runs[0].begin() + 1, runs[0].begin() + 7),
            (std::vector<std::string>{"--headless", "--norestore", "--nolockcheck", "--convert-to", "pdf", "--outdir"}));
  EXPECT_EQ(runs[0][8], report.string());

  r = convert_office_to_pdf(other.string());
  ASSERT_TRUE(r && *r) << (r ? "no conversion" : r.error());
  EXPECT_EQ(**r, cache / officepdf_cache_key(other.string()) / "other-name.pdf");
  // Both are served from the cache now.
  for (const auto& file : {report, other}) {
    auto again = convert_office_to_pdf(file.string());
    ASSERT_TRUE(again && *again);
  }
  // Four calls but two logged runs: the repeated calls were answered from the cache.
  EXPECT_EQ(split_runs(testkit::slurp(calls_log())).size(), 2u);
}

TEST_F(OfficePdf, ARunEndedAtTheLimitLeavesNothingCached) {
  const fs::path pid_file = home.root() / "office.pid";
  // The partial PDF is written before the hang, so there is a file that could be mistaken for a
  // finished one. The background sleep stands for the office process that the starting script
  // leaves working.
  fake_soffice("printf '%%PDF-1 half' > \"$8/deck.pdf\"\nsleep 300 & echo $! > '" + pid_file.string() + "'; wait");
  const fs::path deck = place("deck.pptx", docs() / "deck.pptx");

  auto r = convert_office_to_pdf(deck.string(), ConvertLimits{std::chrono::seconds(1)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "LibreOffice 转换超时（1s）");
  const std::string pid(trim_unicode(testkit::slurp(pid_file)));
  ASSERT_FALSE(pid.empty()) << "the office process never started";
  // Ending the script alone would not be enough; its child must go too, within a few seconds.
  EXPECT_TRUE(testkit::wait_until([&] { return !doctest::process_running(pid); }, std::chrono::seconds(5)))
      << "the office process outlived the limit";
  const fs::path entry = officepdf_cache_dir() / officepdf_cache_key(deck.string());
  // The partial output must not reach the folder that later calls are served from.
  EXPECT_FALSE(fs::exists(entry / "deck.pdf"));

  // The next call converts again instead of serving the half-written PDF.
  fake_soffice("printf '%%PDF-1 whole' > \"$8/deck.pdf\"");
  r = convert_office_to_pdf(deck.string(), ConvertLimits{std::chrono::seconds(1)});
  ASSERT_TRUE(r && *r) << (r ? "no conversion" : r.error());
  EXPECT_EQ(testkit::slurp(**r), "%PDF-1 whole");
  // Neither the run that was ended nor the good one leaves files in the work folder. is_empty
  // throws when the folder is missing, so the folder itself has to remain.
  EXPECT_TRUE(fs::is_empty(officepdf_cache_dir() / "_work"));
}

TEST_F(OfficePdf, NoOutputIsTheDamagedFileError) {
  // The run exits with 0 and the file exists but is empty. Neither fact makes it a result; an
  // empty PDF counts as no output.
  fake_soffice("printf '' > \"$8/deck.pdf\"; exit 0");
  const fs::path deck = place("deck.pptx", docs() / "deck.pptx");
  auto r = convert_office_to_pdf(deck.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "LibreOffice 没有产出 PDF（文件可能已加密或损坏）");
  EXPECT_FALSE(fs::exists(officepdf_cache_dir() / officepdf_cache_key(deck.string()) / "deck.pdf"));
}

TEST_F(OfficePdf, ConversionsAtOnceEachHaveTheirOwnProfile) {
  // The pause keeps one run busy while the other starts. Both write the same file name, so their
  // output folders must differ as well.
  fake_soffice("sleep 1; printf '%%PDF-1' > \"$8/out.pdf\"");
  const fs::path a = place("deck.pptx", docs() / "a.pptx");
  const fs::path b = place("deck.pptx", docs() / "b.pptx");
  auto [pa, pb] = convert_at_once(a, b);
  ASSERT_FALSE(pa.empty() || pb.empty());
  auto runs = split_runs(testkit::slurp(calls_log()));
  ASSERT_EQ(runs.size(), 2u);
  ASSERT_FALSE(runs[0].empty() || runs[1].empty());
  // The first argument names the profile. LibreOffice lets one running instance use a profile at a
  // time, so overlapping conversions cannot share it.
  EXPECT_NE(runs[0][0], runs[1][0]) << "both runs used " << runs[0][0];
}

TEST_F(OfficePdf, TheCommandRepliesThePathAndOpensItsFolderToThePage) {
  // The command has to be registered before the page can call it.
  doctest::wire_doc_once();
  testkit::FakePage page;
  fake_soffice("printf '%%PDF-1' > \"$8/deck.pdf\"");
  const fs::path deck = place("deck.pptx", docs() / "deck.pptx");

  PageReply r = page.call("office_to_pdf", {{"path", deck.string()}});
  ASSERT_TRUE(r.ok) << r.value_text;
  const fs::path pdf = officepdf_cache_dir() / officepdf_cache_key(deck.string()) / "deck.pdf";
  EXPECT_EQ(r.value(), pdf.string());
  auto scope = page.desktop->asset_scope();
  // The page may load files that its asset scope covers, so the reply's path is of use to it once
  // the PDF's folder is in that scope.
  EXPECT_NE(std::find(scope.begin(), scope.end(), pdf.parent_path().string() + "/*"), scope.end());

  r = page.call("office_to_pdf", {{"path", (docs() / "a.docx").string()}});
  ASSERT_TRUE(r.ok) << r.value_text;
  // A kind that is not converted is a successful reply of null, which the page can tell from an
  // error such as the one for the missing file below.
  EXPECT_EQ(r.value(), nullptr);
  r = page.call("office_to_pdf", {{"path", (docs() / "gone.odp").string()}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value(), "文件不存在：" + (docs() / "gone.odp").string());
}

// --- the real LibreOffice ---

// A cold LibreOffice start with a new profile takes a few seconds on a quiet
// machine and more than the usual 90 s beside a full test run: these tests
// are about what it produces, not how fast.
const ConvertLimits kUnhurried{std::chrono::seconds(240)};

TEST_F(OfficePdf, LibreOfficeConvertsOnceAndAgainAfterAChange) {
  ASSERT_TRUE(find_soffice()) << "LibreOffice is part of the set-up";
  // Folder and file name hold blanks, quotes and substitutions. They must reach LibreOffice as
  // plain text, and the PDF must keep the odd name.
  const fs::path deck = place("deck.pptx", docs() / "a b 'q' \"dq\" $(touch pwned)" / "汇报 $(x).pptx");

  auto first = convert_office_to_pdf(deck.string(), kUnhurried);
  ASSERT_TRUE(first && *first) << (first ? "no conversion" : first.error());
  EXPECT_TRUE(is_pdf(**first));
  EXPECT_EQ((*first)->filename(), "汇报 $(x).pdf");
  EXPECT_FALSE(fs::exists(home.root() / "pwned"));
  EXPECT_FALSE(fs::exists(docs() / "pwned"));

  // A second call starts no office program: a stand-in that fails would show.
  fake_soffice("exit 1");
  auto second = convert_office_to_pdf(deck.string());
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(**second, **first);
  EXPECT_FALSE(fs::exists(calls_log()));
  fs::remove(home.bin_dir() / "soffice");

  fs::last_write_time(deck, fs::last_write_time(deck) + std::chrono::seconds(10));
  auto changed = convert_office_to_pdf(deck.string(), kUnhurried);
  ASSERT_TRUE(changed && *changed) << (changed ? "no conversion" : changed.error());
  // The file name is the same, but a new key means another folder, so the older PDF is not
  // overwritten.
  EXPECT_NE((*changed)->parent_path(), (*first)->parent_path());
  EXPECT_TRUE(is_pdf(**changed));
}

TEST_F(OfficePdf, LibreOfficeRunsSideBySideAndRefusesADamagedFile) {
  const fs::path deck = place("deck.pptx", docs() / "deck.pptx");
  const fs::path note = place("note.odt", docs() / "note.odt");
  auto [pd, pn] = convert_at_once(deck, note, kUnhurried);
  EXPECT_TRUE(is_pdf(pd));
  EXPECT_TRUE(is_pdf(pn));

  // Begins like a zip archive but is none, so LibreOffice itself has to turn it down. The error
  // equals that of the empty output above.
  const fs::path bad = home.write_file("docs/bad.pptx", "PK\x03\x04 not a presentation at all");
  auto r = convert_office_to_pdf(bad.string(), kUnhurried);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "LibreOffice 没有产出 PDF（文件可能已加密或损坏）");
}

// --- the --office-pdf-test switch ---

class OfficePdfSelfTest : public OfficePdf {
 protected:
  struct Run {
    int status = -1;
    json report;
    std::string out;
  };
  // Starts the built program with the switch in front of the given arguments. A path_env replaces
  // PATH for the child alone, so the test process still finds LibreOffice.
  Run self_test(std::vector<std::string> args, std::optional<std::string> path_env = std::nullopt) {
    args.insert(args.begin(), "--office-pdf-test");
    Command command(KAVIO_MINI_BIN, args);
    if (path_env) command.set_env("PATH", *path_env);
    // Longer than the usual 90 s conversion limit, so a slow conversion can end in the program's
    // own report before the test gives up on it.
    auto r = run_captured(command, std::chrono::seconds(100));
    EXPECT_TRUE(r) << r.error();
    if (!r) return {};
    // Parsing without exceptions: output that is not JSON gives a discarded value, which the next
    // line reports together with stderr.
    Run run{r->exit_code, json::parse(r->out, nullptr, false), r->out};
    EXPECT_FALSE(run.report.is_discarded()) << r->out << r->err;
    return run;
  }
};

TEST_F(OfficePdfSelfTest, ReportsWhatHappened) {
  const std::string soffice = find_soffice().value_or(fs::path()).string();
  ASSERT_FALSE(soffice.empty());
  const fs::path note = place("note.odt", docs() / "note.odt");
  const fs::path docx = place("contract.docx", docs() / "contract.docx");
  const std::string missing = (docs() / "gone.pptx").string();

  Run run = self_test({});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.report["ok"], true);
  EXPECT_EQ(run.report["renderer_found"], true);
  EXPECT_EQ(run.report["soffice"], soffice);
  EXPECT_EQ(run.report["src"], "");
  // Looking up a missing key adds it as null, so this line alone would also accept a report
  // without "pdf". The exact text comparison below catches that, as the added key would appear in
  // the dump.
  EXPECT_EQ(run.report["pdf"], nullptr);
  EXPECT_EQ(run.report["convertible"], false);
  EXPECT_EQ(run.report["note"], "没给文件路径");
  // Pretty, keys in order, one line break at the end.
  EXPECT_EQ(run.out, run.report.dump(2) + "\n");

  run = self_test({docx.string()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.report["convertible"], false);
  EXPECT_EQ(run.report["note"], "这个格式不走 LibreOffice（docx/xlsx 前端渲染得更好更快）");

  run = self_test({missing});
  EXPECT_EQ(run.status, 1);
  // The whole object is compared, so extra keys fail too. The elapsed time differs from run to run
  // and is therefore taken from the report itself.
  EXPECT_EQ(run.report, json({{"ok", false}, {"renderer_found", true}, {"soffice", soffice}, {"src", missing},
                              {"ms", run.report["ms"]}, {"error", "文件不存在：" + missing}}));

  // No LibreOffice anywhere: not a failure, whatever the file.
  run = self_test({note.string()}, "/nonexistent");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.report["renderer_found"], false);
  EXPECT_EQ(run.report["soffice"], nullptr);
  EXPECT_EQ(run.report["pdf"], nullptr);
  // "convertible" speaks of the file's kind, so it stays true even with no LibreOffice to do the
  // work.
  EXPECT_EQ(run.report["convertible"], true);
  EXPECT_EQ(run.report["note"], "本机没装 LibreOffice —— 预览会退回文字大纲档（这是设计好的降级，不是故障）");

  run = self_test({note.string()});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.report["ok"], true);
  EXPECT_EQ(run.report["convertible"], true);
  // The path is worked out in the test process and must match what the child reports, so both have
  // to use the same home and the same key.
  const fs::path pdf = officepdf_cache_dir() / officepdf_cache_key(note.string()) / "note.pdf";
  EXPECT_EQ(run.report["pdf"], pdf.string());
  EXPECT_EQ(run.report["bytes"], fs::file_size(pdf));
  EXPECT_TRUE(is_pdf(pdf));
}

}  // namespace
}  // namespace kavio
