/*
 * Renders one run's ReportData into a single self-contained HTML page and writes it to disk.
 * writeReport builds the page from top to bottom. It calls the helpers below for the expectation
 * rows, the heard table, the users table, the inline SVG map and one section per listener, and
 * appends the markup each returns in order. Every text taken from the scenario or the run passes
 * through escaped, and every file or user name placed in a link passes through href. The page is
 * first written to a sibling .part file and is renamed onto the target only after it has been
 * flushed.
 */
#include "simulator/Report.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace vesk::multisim {

namespace {

// Text as HTML shows it, inside elements and quoted attributes alike.
std::string escaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // Quotes are escaped too, so one function serves both element text and quoted attribute values.
  // Every other byte, including each byte of a multi-byte UTF-8 character, is copied as it is.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// A file name as a relative URL: the characters a name may hold that a URL
// would read otherwise are escaped.
std::string href(const std::string& name) {
  std::string out;
  // Iterating as unsigned char keeps the argument to std::isalnum non-negative for bytes above
  // 0x7F. Each byte other than letters, digits and - _ . / becomes %XX, so a space becomes %20 and
  // a UTF-8 character becomes one escape per byte.
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '/') {
      out += static_cast<char>(c);
    } else {
      char code[4];
      std::snprintf(code, sizeof code, "%%%02X", c);
      out += code;
    }
  }
  // The percent-encoded name is HTML-escaped as well, since it lands inside a quoted attribute.
  return escaped(out);
}

// Formats with the given count of decimals, read through the %.*f precision star. For example,
// fixed(3.14159, 2) gives "3.14".
std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}


// Colours of the users on the map, in turn.
const char* const kUserColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#8c564b",
                                    "#e377c2", "#7f7f7f", "#bcbd22", "#17becf", "#ff7f0e"};

// Embedded in the page's style element. Its class names (failed, not-reached, passed, verdict-*,
// heard-*) are the ones the helpers below write into the markup.
const char* kStyle = R"(
body { font-family: sans-serif; margin: 1.5em; color: #222; max-width: 1250px; }
h1 { font-size: 1.5em; } h2 { font-size: 1.25em; margin-top: 1.6em; } h3 { font-size: 1.1em; }
table { border-collapse: collapse; margin: 0.5em 0; }
th, td { border: 1px solid #ccc; padding: 0.2em 0.5em; text-align: left; vertical-align: top; }
td { overflow-wrap: anywhere; }
th { background: #f0f0f0; }
td.number { text-align: right; font-variant-numeric: tabular-nums; }
td.number, td.status { white-space: nowrap; }
.failed { background: #fde0e0; } .not-reached { background: #fff2cc; } .passed { background: #e3f4e3; }
p.verdict { padding: 0.4em 0.6em; }
.verdict-passed { color: #176b17; background: #e3f4e3; } .verdict-failed { color: #a11; background: #fde0e0; }
.verdict-interrupted { color: #6b4500; background: #fff2cc; }
.heard-direct { color: #176b17; } .heard-radio { color: #1f5fa4; } .heard-none { color: #777; }
section.listener { border-top: 2px solid #ddd; margin-top: 1.5em; }
img.plot { width: 100%; max-width: 1200px; height: auto; border: 1px solid #ddd; }
svg.map { max-width: 100%; height: auto; border: 1px solid #ccc; background: #fbfbf8; }
audio { max-width: 100%; }
@media (max-width: 600px) {
  body { margin: 0.5em; }
  th, td { padding: 0.15em 0.25em; font-size: 0.9em; }
}
)";

// One stretch of talking by one user, in scenario seconds. over is "direct" or the id of the radio
// it went out on. until stays at the run's end when no matching stop is found.
struct Spurt {
  int user = -1;
  double from = 0, until = 0;
  std::string over;  // "direct" or a radio id
};

// Pairs each SpeakStart at or before end with the first later SpeakStop of the same user and
// radio; because scenario events are sorted by time, that is the nearest stop. A stop after end is
// cut to end, so a spurt still running when the run stopped is drawn up to the last reached
// moment.
std::vector<Spurt> spurtsOf(const Scenario& scenario, double end) {
  std::vector<Spurt> spurts;
  for (const Event& event : scenario.events) {
    if (event.kind != EventKind::SpeakStart || event.at > end) continue;
    Spurt spurt{event.user, event.at, end, "direct"};
    if (event.radio >= 0) spurt.over = scenario.users[static_cast<std::size_t>(event.user)].radios[static_cast<std::size_t>(event.radio)].id;
    for (const Event& stop : scenario.events) {
      if (stop.kind == EventKind::SpeakStop && stop.user == event.user && stop.radio == event.radio && stop.at > event.at) {
        spurt.until = std::min(stop.at, end);
        break;
      }
    }
    spurts.push_back(spurt);
  }
  return spurts;
}

// The user's positions from `from` to `until`: both ends and the track's
// points between.
std::vector<Vec3> path(const User& user, double from, double until) {
  // Taking the interpolated positions at both ends, rather than track points only, lets a spurt
  // start or stop between two points of the track.
  std::vector<Vec3> points = {user.positionAt(from)};
  for (const TrackPoint& point : user.track) {
    if (point.at > from && point.at < until) points.push_back(point.position);
  }
  points.push_back(user.positionAt(until));
  return points;
}

// The map: each user's track over the run, the talk spurts drawn over it,
// north up. Titles give the details on hovering.
std::string map(const Scenario& scenario, double end) {
  // Builds a bounding box over every point of every user's track from 0 to end. Each track holds
  // at least its two end positions, so one user is enough to set the box.
  double minX = 1e300, maxX = -1e300, minY = 1e300, maxY = -1e300;
  std::vector<std::vector<Vec3>> tracks;
  for (const User& user : scenario.users) {
    tracks.push_back(path(user, 0, end));
    for (const Vec3& p : tracks.back()) {
      minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
      minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
  }
  // At least 20 m across, and a margin around.
  const double spanX = std::max(maxX - minX, 20.0), spanY = std::max(maxY - minY, 20.0);
  const double centreX = (minX + maxX) / 2, centreY = (minY + maxY) / 2;
  constexpr double kWidth = 900, kMargin = 40;
  // One scale for both axes keeps distances true: the width leaves 820 px inside the margins and
  // the height allows 560 px. For example, a 300 m by 100 m box gives min(820/300, 560/100) = 2.73
  // px per metre and a height of 100 × 2.73 + 80 ≈ 353 px.
  const double scale = std::min((kWidth - 2 * kMargin) / spanX, 560.0 / spanY);
  const double height = spanY * scale + 2 * kMargin;
  auto sx = [&](double x) { return kWidth / 2 + (x - centreX) * scale; };
  // Screen y grows downwards, so y is subtracted to keep north at the top.
  auto sy = [&](double y) { return height / 2 - (y - centreY) * scale; };
  auto points = [&](const std::vector<Vec3>& line) {
    std::string text;
    for (const Vec3& p : line) text += fixed(sx(p.x), 1) + "," + fixed(sy(p.y), 1) + " ";
    return text;
  };

  std::string svg = "<svg class=\"map\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + fixed(kWidth, 0) +
                    "\" height=\"" + fixed(height, 0) + "\" viewBox=\"0 0 " + fixed(kWidth, 0) + " " +
                    fixed(height, 0) + "\" role=\"img\" aria-label=\"Map of the users' tracks\">\n";
  // A scale bar of a round length near a fifth of the width.
  double bar = std::pow(10.0, std::floor(std::log10(spanX / 5)));
  // The bar is 1, 2 or 5 times a power of ten, never longer than a fifth of the span. For example,
  // spanX 300 m gives spanX/5 = 60 and a power of ten of 10; since 50 ≤ 60, the bar becomes 50 m.
  if (bar * 5 <= spanX / 5) bar *= 5;
  else if (bar * 2 <= spanX / 5) bar *= 2;
  svg += "<g class=\"scale\"><line x1=\"" + fixed(kMargin, 0) + "\" y1=\"" + fixed(height - 12, 0) + "\" x2=\"" +
         fixed(kMargin + bar * scale, 1) + "\" y2=\"" + fixed(height - 12, 0) +
         "\" stroke=\"#333\" stroke-width=\"2\"/><text x=\"" + fixed(kMargin, 0) + "\" y=\"" + fixed(height - 18, 0) +
         "\" font-size=\"11\">" + fixed(bar, 0) + " m</text><text x=\"" + fixed(kWidth - 60, 0) +
         "\" y=\"20\" font-size=\"12\">N &#8593;</text></g>\n";
  // Spurts are emitted before the tracks, so the thin track lines and their markers are drawn on
  // top of the wide, translucent spurt bands.
  for (const Spurt& spurt : spurtsOf(scenario, end)) {
    const User& user = scenario.users[static_cast<std::size_t>(spurt.user)];
    // spurtsOf leaves over at "direct" unless the speech went out on a radio, so any other value
    // is a radio id.
    const bool radio = spurt.over != "direct";
    std::string title = user.name + (radio ? " on " + spurt.over : " speaking directly") + ", " + fixed(spurt.from, 2) +
                        " to " + fixed(spurt.until, 2) + " s";
    svg += "<g class=\"spurt\"><title>" + escaped(title) + "</title><polyline points=\"" +
           points(path(user, spurt.from, spurt.until)) + "\" fill=\"none\" stroke=\"" +
           (radio ? "#1f5fa4" : "#2ca02c") + "\" stroke-opacity=\"0.45\" stroke-width=\"12\" stroke-linecap=\"round\"/>";
    Vec3 at = user.positionAt(spurt.from);
    svg += "<circle cx=\"" + fixed(sx(at.x), 1) + "\" cy=\"" + fixed(sy(at.y), 1) + "\" r=\"7\" fill=\"none\" stroke=\"" +
           (radio ? "#1f5fa4" : "#2ca02c") + "\" stroke-width=\"2\"/></g>\n";
  }
  for (std::size_t u = 0; u < scenario.users.size(); ++u) {
    const User& user = scenario.users[u];
    // Colours repeat after the tenth user, taken by index modulo the table size.
    const char* colour = kUserColours[u % std::size(kUserColours)];
    // tracks was filled in the same order as scenario.users, so its front and back are the user's
    // positions at 0 and at the run's end.
    const Vec3 start = tracks[u].front(), last = tracks[u].back();
    svg += "<g class=\"track\"><title>" + escaped(user.name) + ": from (" + fixed(start.x, 0) + ", " + fixed(start.y, 0) +
           ") to (" + fixed(last.x, 0) + ", " + fixed(last.y, 0) + ") m</title>";
    svg += "<polyline points=\"" + points(tracks[u]) + "\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"2\"/>";
    svg += "<circle cx=\"" + fixed(sx(start.x), 1) + "\" cy=\"" + fixed(sy(start.y), 1) + "\" r=\"4\" fill=\"" + colour +
           "\"/>";
    svg += "<rect x=\"" + fixed(sx(last.x) - 3, 1) + "\" y=\"" + fixed(sy(last.y) - 3, 1) +
           "\" width=\"6\" height=\"6\" fill=\"" + colour + "\"/>";
    // Names on the right half end left of their dot, so that none runs off the map.
    const bool right = sx(start.x) > kWidth / 2;
    svg += "<text x=\"" + fixed(sx(start.x) + (right ? -6 : 6), 1) + "\" y=\"" + fixed(sy(start.y) - 6, 1) +
           "\" font-size=\"12\" fill=\"" + colour + "\"" + (right ? " text-anchor=\"end\"" : "") + ">" +
           escaped(user.name) + "</text></g>\n";
  }
  svg += "</svg>\n";
  return svg;
}

std::string expectationRows(const ReportData& data) {
  std::vector<const ReportExpectation*> ordered;
  for (const ReportExpectation& e : data.expectations) ordered.push_back(&e);
  // The enum order is Failed, NotReached, Passed, so failed rows come first and unreached rows
  // next. The stable sort keeps scenario order within each status.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const ReportExpectation* a, const ReportExpectation* b) { return a->status < b->status; });
  std::string rows;
  for (const ReportExpectation* e : ordered) {
    const char* status = e->status == ReportExpectation::Status::Failed       ? "failed"
                         : e->status == ReportExpectation::Status::NotReached ? "not reached"
                                                                              : "passed";
    std::string css = status;
    // "not reached" becomes the class not-reached, which the style sheet colours.
    std::replace(css.begin(), css.end(), ' ', '-');
    rows += "<tr class=\"expectation " + css + "\"><td class=\"status\">" + status + "</td><td class=\"number\">" +
            fixed(e->expectation->at, 3) + " s</td><td>" +
            escaped(describeExpectation(*data.scenario, *e->expectation)) + "</td><td>" + escaped(e->outcome) +
            "</td><td><code>" + escaped(e->expectation->where) + "</code></td></tr>\n";
  }
  return rows;
}

// Every listener, with each speaker it heard, or "nobody".
std::string heardTable(const ReportData& data) {
  const Scenario& scenario = *data.scenario;
  std::string rows;
  for (std::size_t l = 0; l < scenario.users.size(); ++l) {
    // The link target matches the id that listenerSection gives each section, since both are built
    // with href of the same name.
    const std::string listener = "<td><a href=\"#listener-" + href(scenario.users[l].name) + "\">" +
                                 escaped(scenario.users[l].name) + "</a></td>";
    bool any = false;
    for (std::size_t s = 0; s < scenario.users.size(); ++s) {
      if (s == l) continue;
      // The timeline's figures for listener l hearing speaker s directly, and then over the radio.
      double direct = data.timeline->heardFor(static_cast<int>(l), static_cast<int>(s), Heard::Direct);
      double radio = data.timeline->heardFor(static_cast<int>(l), static_cast<int>(s), Heard::Radio);
      // Pairs under half a millisecond both ways are left out, since they would show as 0.00 s. A
      // listener left with no row gets one "nobody" row, so every user appears in the table.
      if (direct < 0.0005 && radio < 0.0005) continue;
      rows += "<tr>" + listener + "<td>" + escaped(scenario.users[s].name) + "</td><td class=\"number\">" +
              fixed(direct, 2) + " s</td><td class=\"number\">" + fixed(radio, 2) + " s</td></tr>\n";
      any = true;
    }
    if (!any) rows += "<tr class=\"nobody\">" + listener + "<td class=\"heard-none\">nobody</td><td></td><td></td></tr>\n";
  }
  return "<table class=\"heard\"><tr><th>listener</th><th>speaker</th><th>direct</th><th>radio</th></tr>\n" + rows +
         "</table>\n";
}

// Each user's client id, plugin interface and voice.
std::string usersTable(const ReportData& data) {
  const Scenario& scenario = *data.scenario;
  std::string rows;
  for (std::size_t u = 0; u < scenario.users.size(); ++u) {
    const User& user = scenario.users[u];
    // apis and voices are matched to users by index and may be shorter than users; a missing entry
    // leaves its cell empty.
    rows += "<tr><td>" + escaped(user.name) + "</td><td class=\"number\">" + std::to_string(user.clientId) +
            "</td><td class=\"api\">" + (u < data.apis.size() ? "API " + std::to_string(data.apis[u]) : "") +
            "</td><td>" + (u < data.voices.size() ? escaped(data.voices[u]) : "") + "</td></tr>\n";
  }
  return "<table class=\"users\"><tr><th>user</th><th>client id</th><th>plugin interface</th><th>voice</th></tr>\n" +
         rows + "</table>\n";
}

std::string listenerSection(const ReportData& data, int listener) {
  const Scenario& scenario = *data.scenario;
  const std::string& name = scenario.users[static_cast<std::size_t>(listener)].name;
  const auto u = static_cast<std::size_t>(listener);
  std::string html = "<section class=\"listener\" id=\"listener-" + href(name) + "\">\n<h3>" + escaped(name) + "</h3>\n";
  // File names are relative to the page. An empty or missing name means no file was made, and no
  // element is written for it.
  if (u < data.wavFiles.size() && !data.wavFiles[u].empty()) {
    html += "<p><audio controls preload=\"metadata\" src=\"" + href(data.wavFiles[u]) + "\"></audio> <a href=\"" +
            href(data.wavFiles[u]) + "\">" + escaped(data.wavFiles[u]) + "</a></p>\n";
  }
  if (u < data.plotFiles.size() && !data.plotFiles[u].empty()) {
    html += "<p><a href=\"" + href(data.plotFiles[u]) + "\"><img class=\"plot\" src=\"" + href(data.plotFiles[u]) +
            "\" alt=\"What " + escaped(name) + " heard, over time\"></a></p>\n";
  }
  // rows may hold fewer lines than rowCount reports; the shortfall is noted below with a link to
  // the full timeline.txt.
  const std::vector<TimelineRow>& rows = data.timeline->rows(listener);
  const std::size_t count = data.timeline->rowCount(listener);
  // Long timelines start collapsed: the details element is open only for 60 lines or fewer.
  html += "<details" + std::string(count <= 60 ? " open" : "") + "><summary>Timeline: " + std::to_string(count) +
          (count == 1 ? " line" : " lines") + "</summary>\n";
  if (!rows.empty()) {
    html += "<table class=\"timeline\"><tr><th>time</th><th>speaker</th><th>heard</th><th>volume</th><th>gain</th>"
            "<th>radio chain, squawks</th></tr>\n";
    for (const TimelineRow& row : rows) {
      const PairState& s = row.state;
      // A row whose speaker is the listener itself stands for its own radio and is shown without a
      // name.
      std::string speaker = row.speaker == listener ? "(own radio)" : scenario.users[static_cast<std::size_t>(row.speaker)].name;
      std::string heard = heardName(s.heard);
      if (!s.reason.empty()) heard += " (" + s.reason + ")";
      html += "<tr><td class=\"number\">" + fixed(row.time, 3) + "</td><td>" + escaped(speaker) + "</td><td class=\"heard-" +
              heardName(s.heard) + "\">" + escaped(heard) + "</td><td class=\"number\">" + fixed(s.volume, 3) +
              "</td><td class=\"number\">" + fixed(s.gain, 3) + "</td><td>" + escaped(Timeline::chainText(s)) +
              "</td></tr>\n";
    }
    html += "</table>\n";
  }
  if (count > rows.size()) {
    html += "<p>The first " + std::to_string(rows.size()) + " lines; <a href=\"timeline.txt\">timeline.txt</a> has all " +
            std::to_string(count) + ".</p>\n";
  }
  // Each user's log and game files are linked inside a folder named after the user, beside the
  // page.
  html += "</details>\n<p><a href=\"" + href(name) + "/vesk.log\">vesk.log</a> &middot; <a href=\"" + href(name) +
          "/game.txt\">game.txt</a></p>\n</section>\n";
  return html;
}

}  // namespace

// Any kind other than Hears takes the received-text form, which has no speaker and reads the
// expected beginning of the text and the deadline.
std::string describeExpectation(const Scenario& scenario, const Expectation& e) {
  const std::string& who = scenario.users[static_cast<std::size_t>(e.listener)].name;
  if (e.kind == ExpectationKind::Hears) {
    return who + " hears " + scenario.users[static_cast<std::size_t>(e.speaker)].name + " " + heardPhrase(e.heard) +
           " at " + fixed(e.at, 3) + " s";
  }
  return who + "'s game has received a text beginning \"" + e.text + "\" by " + fixed(e.at, 3) + " s";
}

std::string groupedLine(const std::string& label, const std::vector<std::string>& users,
                        const std::vector<std::string>& values) {
  // Up to this many users a group names them.
  constexpr std::size_t kNamed = 4;
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  // Users past the end of values are skipped. Groups are found by linear search and keep the order
  // of their first member, so "API 8", "API 8", "API 26" for alice, bob and carol give two groups.
  for (std::size_t u = 0; u < users.size() && u < values.size(); ++u) {
    auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == values[u]; });
    if (group == groups.end()) group = groups.insert(groups.end(), {values[u], {}});
    group->second.push_back(users[u]);
  }
  if (groups.empty()) return label + ": none.";
  std::string line = label + ":";
  for (const auto& [value, members] : groups) {
    line += " " + value + " (";
    // A single value shared by several users reads "all N users"; a lone group of one user names
    // that user.
    if (groups.size() == 1 && members.size() > 1) {
      line += "all " + std::to_string(members.size()) + " users";
    } else if (members.size() > kNamed) {
      line += std::to_string(members.size()) + " users";
    } else {
      for (std::size_t m = 0; m < members.size(); ++m) line += (m ? ", " : "") + members[m];
    }
    line += ");";
  }
  // Every group ends with ";", so the last one is turned into the closing full stop.
  line.back() = '.';
  return line;
}

bool writeReport(const std::string& path, const ReportData& data, std::string* error) {
  const Scenario& scenario = *data.scenario;
  using Outcome = ReportData::Outcome;
  // Stopped is named in the title but gets the failed verdict style below; only Passed and
  // Interrupted have verdict colours of their own.
  const char* outcome = data.outcome == Outcome::Passed   ? "passed"
                        : data.outcome == Outcome::Failed ? "failed"
                        : data.outcome == Outcome::Stopped ? "stopped"
                                                           : "interrupted";
  std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                     "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>vesk_sim: " +
                     escaped(scenario.name) + " (" + outcome + ")</title>\n<style>" + kStyle +
                     "</style>\n</head>\n<body>\n";
  html += "<h1>Scenario " + escaped(scenario.name) + "</h1>\n<p>" + escaped(data.headline) + "</p>\n";
  const char* verdictClass = data.outcome == Outcome::Passed        ? "passed"
                             : data.outcome == Outcome::Interrupted ? "interrupted"
                                                                    : "failed";
  html += "<p class=\"verdict verdict-" + std::string(verdictClass) + "\"><strong>" +
          escaped(data.verdict) + "</strong></p>\n";
  for (const std::string& note : data.notes) html += "<p class=\"note\">" + escaped(note) + "</p>\n";

  std::size_t passed = 0;
  // The bool adds as 0 or 1, counting the passed expectations.
  for (const ReportExpectation& e : data.expectations) passed += e.status == ReportExpectation::Status::Passed;
  html += "<h2>Expectations: " + std::to_string(passed) + " of " + std::to_string(data.expectations.size()) +
          " passed</h2>\n";
  if (data.expectations.empty()) {
    html += "<p>The scenario expects nothing.</p>\n";
  } else {
    html += "<table class=\"expectations\"><tr><th>result</th><th>time</th><th>expected</th><th>instead</th>"
            "<th>in the scenario</th></tr>\n" +
            expectationRows(data) + "</table>\n";
  }

  html += "<h2>Who heard whom, and how long</h2>\n" + heardTable(data);
  html += "<h2>Users</h2>\n" + usersTable(data);
  html += "<h2>Map</h2>\n<p>Each user's track over the run (a dot where it starts, a square where it ends, north up); "
          "talk spurts over it, green direct, blue over the radio, a ring where each begins.</p>\n" +
          map(scenario, data.seconds);

  // The listener index links to the sections that follow, in user order.
  html += "<h2>Listeners</h2>\n<p>";
  for (const User& user : scenario.users) {
    html += "<a href=\"#listener-" + href(user.name) + "\">" + escaped(user.name) + "</a> ";
  }
  html += "</p>\n";
  for (std::size_t u = 0; u < scenario.users.size(); ++u) html += listenerSection(data, static_cast<int>(u));
  html += "<h2>Files</h2>\n<p><a href=\"summary.txt\">summary.txt</a> &middot; <a href=\"timeline.txt\">timeline.txt</a> "
          "&middot; <a href=\"timeline.csv\">timeline.csv</a></p>\n</body>\n</html>\n";

  // error must point to a string; it is written only on failure.
  const std::string partial = path + ".part";
  {
    // The inner scope closes the stream before the rename, so the page is complete in the .part
    // file before it takes the final name.
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << html;
    // flush returns the stream, whose state also carries any failure to open or write, so one
    // check covers all three.
    if (!out.flush()) {
      *error = "cannot write " + partial;
      return false;
    }
  }
  std::error_code renamed;
  // The error_code form reports failure without throwing. std::filesystem::rename replaces an
  // existing file at path.
  std::filesystem::rename(partial, path, renamed);
  if (renamed) {
    *error = "cannot write " + path + ": " + renamed.message();
    return false;
  }
  return true;
}

}  // namespace vesk::multisim
