// The page of a vesk_sim run (report.html), loaded in a real browser as a
// user opens it: headless Chromium, offline. What it renders is checked
// against the run: every listener with its sound and plot, every
// expectation (the failed first), who heard whom, each user's plugin
// interface, the map; the page causes no error, and on a phone's narrow
// screen nothing runs off it. A run interrupted by Ctrl-C says so on the
// page, in summary.txt and on the terminal.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "simulator/Report.h"
#include "simulator/Scenario.h"
#include "simulator/Timeline.h"
#include "tests/simulator/SimRunTest.h"
#include "tests/support/HeadlessBrowser.h"

namespace vesk::multisim {
namespace {

namespace fs = std::filesystem;

// What the page shows, read from the page as rendered; audio elements are
// given the time to read their files' headers.
const char* kRendered = R"((async () => {
  const audios = [...document.querySelectorAll('audio')];
  const durations = await Promise.all(audios.map(a => a.readyState >= 1 ? a.duration : new Promise(done => {
    a.addEventListener('loadedmetadata', () => done(a.duration));
    a.addEventListener('error', () => done(-1));
    a.load();
  })));
  return {
    listeners: [...document.querySelectorAll('section.listener')].map(s => s.id),
    expectations: [...document.querySelectorAll('tr.expectation')].map(r => [r.className, r.cells[2].textContent]),
    audio: audios.map((a, i) => [a.getAttribute('src'), durations[i]]),
    plots: [...document.querySelectorAll('img.plot')].map(i => [i.getAttribute('src'), i.naturalWidth]),
    tracks: document.querySelectorAll('svg.map g.track').length,
    spurts: document.querySelectorAll('svg.map g.spurt').length,
    timelineRows: [...document.querySelectorAll('section.listener')].map(section => {
      const table = section.querySelector('table.timeline');
      return table ? table.rows.length - 1 : 0;
    }),
    heard: [...document.querySelectorAll('table.heard tr')].slice(1).map(r => [r.cells[0].textContent, r.cells[1].textContent]),
    apis: [...document.querySelectorAll('table.users tr')].slice(1).map(r => [r.cells[0].textContent, r.cells[2].textContent]),
    verdict: document.querySelector('.verdict').textContent,
    verdictClass: document.querySelector('.verdict').className,
    title: document.title,
  };
})())";

// What would be wrong on a narrow screen: the document wider than the
// screen (sideways scrolling), any element reaching past its right edge, a
// user's mark or name on the map outside the map.
const char* kOffScreen = R"((() => {
  const width = document.documentElement.clientWidth;
  const describe = e => e.tagName.toLowerCase() + (e.className && e.className.baseVal === undefined ? '.' + e.className : '') +
                        ' "' + e.textContent.slice(0, 40) + '"';
  const map = document.querySelector('svg.map').getBoundingClientRect();
  return {
    width: width,
    documentWidth: document.documentElement.scrollWidth,
    pastTheEdge: [...document.body.querySelectorAll('*')].filter(e => e.getBoundingClientRect().right > width + 0.5).map(describe),
    mapRight: map.right,
    outsideTheMap: [...document.querySelectorAll('svg.map g.track > :not(title)')].filter(e => {
      const r = e.getBoundingClientRect();
      return r.left < map.left - 0.5 || r.right > map.right + 0.5 || r.top < map.top - 0.5 || r.bottom > map.bottom + 0.5;
    }).map(e => e.parentNode.querySelector('title').textContent + ': ' + e.tagName),
  };
})())";

// The width of a PNG image, from its header.
std::uint32_t pngWidth(const std::string& png) {
  if (png.size() < 24 || png.compare(1, 3, "PNG") != 0) return 0;
  std::uint32_t width = 0;
  for (int i = 16; i < 20; ++i) width = width << 8 | static_cast<unsigned char>(png[static_cast<std::size_t>(i)]);
  return width;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int linesOf(const fs::path& path) {
  std::ifstream in(path);
  int count = 0;
  for (std::string line; std::getline(in, line);) ++count;
  return count;
}

// Waits on the folder's change events until the file has at least count
// lines; false after a minute.
bool waitForLines(const fs::path& file, int count) {
  const int watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, file.parent_path().c_str(), IN_CREATE | IN_MODIFY) < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  bool enough = false;
  while (!(enough = linesOf(file) >= count)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd changed{watch, POLLIN, 0};
    if (left.count() <= 0 || poll(&changed, 1, static_cast<int>(left.count())) <= 0) break;
    char events[4096];
    if (read(watch, events, sizeof events) <= 0) break;
  }
  close(watch);
  return enough;
}

class ReportPageTest : public SimRunTest {};

// Opens the page on a phone's screen, 420 CSS pixels wide, and checks that
// nothing runs off it.
void expectItFitsAPhone(test::HeadlessBrowser& browser, const fs::path& page) {
  ASSERT_TRUE(browser.emulateScreen(420, 900)) << browser.error();
  ASSERT_TRUE(browser.open(page.string())) << browser.error();
  auto narrow = browser.evaluate(kOffScreen);
  ASSERT_TRUE(narrow) << browser.error();
  const nlohmann::json& n = *narrow;
  SCOPED_TRACE(n.dump());
  EXPECT_EQ(n["width"], 420);
  EXPECT_LE(n["documentWidth"].get<int>(), 420) << "the page scrolls sideways";
  EXPECT_EQ(n["pastTheEdge"], nlohmann::json::array());
  EXPECT_LE(n["mapRight"].get<double>(), 420.5);
  EXPECT_EQ(n["outsideTheMap"], nlohmann::json::array());
}

TEST_F(ReportPageTest, ABrowserShowsEveryListenerAndExpectationWithoutError) {
  std::ofstream(folder_ / "page.json") << R"({
    "name": "page", "duration": 2,
    "users": [
      {"name": "alice", "clientId": 2, "track": [{"at": 0, "position": [0, 0, 0]}, {"at": 2, "position": [10, 0, 0]}]},
      {"name": "bob", "clientId": 3, "api": 26, "position": [0, 12, 0]}
    ],
    "events": [{"at": 0.5, "user": "alice", "speak": "direct", "until": 1.5}],
    "expect": [
      {"at": 1.0, "listener": "bob", "speaker": "alice", "hears": "direct"},
      {"at": 1.2, "listener": "bob", "speaker": "alice", "hears": "radio"}
    ]})";
  auto sim = startSim({(folder_ / "page.json").string(), "--out", (folder_ / "out").string()}, "stderr.txt");
  ASSERT_TRUE(sim);
  std::vector<std::string> lines;
  while (sim->readLines(&lines)) {
  }
  EXPECT_EQ(sim->finish(60000), "exit 1");  // one expectation fails, on purpose
  ASSERT_FALSE(lines.empty());
  const fs::path page = folder_ / "out" / "report.html";
  EXPECT_EQ(lines.back(), "Report: " + page.string()) << "the page's path comes last";

  test::HeadlessBrowser browser;
  ASSERT_TRUE(browser.started()) << browser.error();
  ASSERT_TRUE(browser.open(page.string())) << browser.error();
  auto shown = browser.evaluate(kRendered);
  ASSERT_TRUE(shown) << browser.error();
  const nlohmann::json& s = *shown;
  SCOPED_TRACE(s.dump());

  EXPECT_EQ(s["listeners"], nlohmann::json({"listener-alice", "listener-bob"}));
  ASSERT_EQ(s["expectations"].size(), 2u) << s.dump();
  EXPECT_EQ(s["expectations"][0][0], "expectation failed");  // the failed one first
  EXPECT_NE(s["expectations"][0][1].get<std::string>().find("bob hears alice over the radio"), std::string::npos);
  EXPECT_EQ(s["expectations"][1][0], "expectation passed");
  EXPECT_EQ(s["verdict"], "Failed");
  EXPECT_EQ(s["title"], "vesk_sim: page (failed)");
  using Rows = std::vector<std::vector<std::string>>;
  EXPECT_EQ(s["heard"].get<Rows>(), (Rows{{"alice", "nobody"}, {"bob", "alice"}})) << "every listener, alice too";
  EXPECT_EQ(s["apis"].get<Rows>(), (Rows{{"alice", "API 8"}, {"bob", "API 26"}}));
  ASSERT_EQ(s["audio"].size(), 2u) << s.dump();
  for (const auto& audio : s["audio"]) {
    EXPECT_TRUE(fs::is_regular_file(folder_ / "out" / audio[0].get<std::string>())) << audio;
    EXPECT_NEAR(audio[1].get<double>(), 2.0, 0.05) << "the browser reads the WAV file: " << audio;
  }
  ASSERT_EQ(s["plots"].size(), 2u) << s.dump();
  for (const auto& plot : s["plots"]) EXPECT_GT(plot[1].get<int>(), 0) << "drawn: " << plot;
  EXPECT_EQ(s["tracks"], 2);
  EXPECT_EQ(s["spurts"], 1);
  EXPECT_EQ(s["timelineRows"][0], 0) << "alice heard nobody";
  EXPECT_GT(s["timelineRows"][1].get<int>(), 0) << "bob's timeline has rows";
  EXPECT_TRUE(browser.pageErrors().empty()) << nlohmann::json(browser.pageErrors()).dump(2);

  // A phone's screen. The picture stays in the test's folder when the
  // test fails.
  expectItFitsAPhone(browser, page);
  auto picture = browser.screenshot();
  ASSERT_TRUE(picture) << browser.error();
  std::ofstream(folder_ / "report-420.png", std::ios::binary) << *picture;
  EXPECT_EQ(pngWidth(*picture), 420u) << "the whole page, as wide as the screen";
}

TEST_F(ReportPageTest, AnInterruptedRunSaysSoOnThePageInTheSummaryAndOnTheTerminal) {
  std::ofstream(folder_ / "long.json") << R"({
    "name": "long", "duration": 30,
    "users": [{"name": "alice", "clientId": 2}, {"name": "bob", "clientId": 3, "position": [0, 5, 0]}],
    "events": [{"at": 0.1, "user": "alice", "speak": "direct", "until": 30}],
    "expect": [{"at": 25, "listener": "bob", "speaker": "alice", "hears": "direct"}]})";
  const fs::path out = folder_ / "out";
  fs::create_directories(out);
  auto sim = startSim({(folder_ / "long.json").string(), "--out", out.string(), "--realtime", "--no-audio"},
                      "stderr.txt");
  ASSERT_TRUE(sim);
  // Once bob has heard alice, well before the end.
  ASSERT_TRUE(waitForLines(out / "timeline.csv", 2)) << readFile(folder_ / "stderr.txt");
  kill(sim->pid(), SIGINT);
  std::vector<std::string> lines;
  while (sim->readLines(&lines)) {
  }
  EXPECT_EQ(sim->finish(60000), "exit 130");

  const std::string said = "Interrupted (Ctrl-C or SIGTERM) at ";
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind(said, 0), 0u) << "the terminal, second line: " << lines[1];
  std::stringstream summary(readFile(out / "summary.txt"));
  std::string first, second;
  std::getline(summary, first);
  std::getline(summary, second);
  EXPECT_EQ(second, lines[1]) << "summary.txt as the terminal";
  EXPECT_NE(readFile(folder_ / "stderr.txt").find("vesk_sim: interrupted at"), std::string::npos);

  test::HeadlessBrowser browser;
  ASSERT_TRUE(browser.started()) << browser.error();
  ASSERT_TRUE(browser.open((out / "report.html").string())) << browser.error();
  auto shown = browser.evaluate(kRendered);
  ASSERT_TRUE(shown) << browser.error();
  const nlohmann::json& s = *shown;
  SCOPED_TRACE(s.dump());
  EXPECT_EQ(s["title"], "vesk_sim: long (interrupted)");
  EXPECT_EQ(s["verdictClass"], "verdict verdict-interrupted");
  EXPECT_EQ(s["verdict"], lines[1]);
  ASSERT_EQ(s["expectations"].size(), 1u);
  EXPECT_EQ(s["expectations"][0][0], "expectation not-reached");
}

// A crowd's page on a phone: 64 users with long names on a grid, those on
// the map's east edge too, each listener's table and section.
TEST_F(ReportPageTest, ACrowdsPageFitsANarrowScreen) {
  nlohmann::json users = nlohmann::json::array();
  for (int i = 0; i < 64; ++i) {
    users.push_back({{"name", "a_rather_long_user_name_" + std::to_string(i)},
                     {"clientId", 100 + i},
                     {"position", {(i % 8) * 150, (i / 8) * 20, 0}}});
  }
  std::ofstream(folder_ / "crowd.json") << nlohmann::json({{"name", "crowd"}, {"duration", 2}, {"users", users}}).dump();
  std::string error;
  auto scenario = loadScenario((folder_ / "crowd.json").string(), &error);
  ASSERT_TRUE(scenario) << error;
  Timeline timeline(*scenario);
  ReportData data;
  data.scenario = &*scenario;
  data.timeline = &timeline;
  data.seconds = 2;
  data.headline = "Scenario crowd: 64 users, 2.00 of 2.00 s in 1.0 s wall";
  data.verdict = "Passed";
  data.apis.assign(64, 8);
  const fs::path page = folder_ / "report.html";
  ASSERT_TRUE(writeReport(page.string(), data, &error)) << error;

  test::HeadlessBrowser browser;
  ASSERT_TRUE(browser.started()) << browser.error();
  expectItFitsAPhone(browser, page);
  EXPECT_TRUE(browser.pageErrors().empty()) << nlohmann::json(browser.pageErrors()).dump(2);
}

// The summary's and the page's lines of what users share stay a line at
// any size: few users named, many counted.
TEST(GroupedLineTest, NamesFewUsersAndCountsMany) {
  std::vector<std::string> crowd, espeak(64, "espeak-ng"), mixed(64, "API 8");
  for (int i = 0; i < 64; ++i) crowd.push_back("u" + std::to_string(i));
  mixed[3] = mixed[40] = "API 26";
  struct Case {
    std::vector<std::string> users, values;
    std::string line;
  } cases[] = {
      {{"alice"}, {"espeak-ng"}, "Voices: espeak-ng (alice)."},
      {{"alice", "bob", "carol"}, {"espeak-ng", "espeak-ng", "espeak-ng"}, "Voices: espeak-ng (all 3 users)."},
      {{"alice", "bob", "carol"}, {"espeak-ng", "me.wav", "espeak-ng"}, "Voices: espeak-ng (alice, carol); me.wav (bob)."},
      {crowd, espeak, "Voices: espeak-ng (all 64 users)."},
      {crowd, mixed, "Voices: API 8 (62 users); API 26 (u3, u40)."},
      {{}, {}, "Voices: none."},
  };
  for (const Case& c : cases) EXPECT_EQ(groupedLine("Voices", c.users, c.values), c.line);
}

}  // namespace
}  // namespace vesk::multisim
