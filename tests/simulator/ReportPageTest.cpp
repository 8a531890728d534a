// The page of a vesk_sim run (report.html), loaded in a real browser as a
// user opens it: headless Chromium, offline. What it renders is checked
// against the run: every listener with its sound and plot, every
// expectation (the failed first), the map; and the page causes no error.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
    verdict: document.querySelector('.verdict').textContent,
  };
})())";

class ReportPageTest : public SimRunTest {};

TEST_F(ReportPageTest, ABrowserShowsEveryListenerAndExpectationWithoutError) {
  std::ofstream(folder_ / "page.json") << R"({
    "name": "page", "duration": 2,
    "users": [
      {"name": "alice", "clientId": 2, "track": [{"at": 0, "position": [0, 0, 0]}, {"at": 2, "position": [10, 0, 0]}]},
      {"name": "bob", "clientId": 3, "position": [0, 12, 0]}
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
}

}  // namespace
}  // namespace vesk::multisim
