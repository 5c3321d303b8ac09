/*
 * Reads and writes the small part of GoogleTest's report format that a run needs, by searching
 * text rather than parsing XML. A summary cuts the report at each test case and reads attributes
 * from its start tag or from the failure or skip inside it. Going the other way, each test's
 * report is reduced to its suites or replaced by a made-up failure, and the pieces are wrapped
 * into one report that the summary can read again. So what escape writes, unescape must read back.
 */
#include "tests/kit/junit_summary.h"

#include <algorithm>
#include <iterator>
#include <optional>

namespace qd::kit {
namespace {

// One pass from left to right, and a decoded character is not looked at again: "&amp;lt;" becomes
// "&lt;" and stops there, where replacing entity by entity could go on to "<". What is not in the
// table is copied as it stands.
std::string unescape(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'},
      // GoogleTest writes a line end or a tab in an attribute as a character reference.
      {"&#x0A;", '\n'}, {"&#x0D;", '\r'}, {"&#x09;", '\t'}};
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const auto entity = std::find_if(std::begin(kEntities), std::end(kEntities),
                                      [&](const auto& e) { return text.substr(i, e.first.size()) == e.first; });
    if (entity == std::end(kEntities)) {
      out += text[i++];
    } else {
      out += entity->second;
      i += entity->first.size();
    }
  }
  return out;
}

// The value of `name="..."` in the start tag that begins `element`.
std::optional<std::string> attribute(std::string_view element, std::string_view name) {
  // Relies on '>' being written as &gt; inside values, as escape does, since the first '>' ends
  // the tag.
  const std::string_view tag = element.substr(0, element.find('>'));
  // The space in front keeps a search for name from matching inside classname.
  std::string key = " ";
  key.append(name).append("=\"");
  const size_t at = tag.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const size_t begin = at + key.size();
  const size_t end = tag.find('"', begin);
  if (end == std::string_view::npos) return std::nullopt;
  return unescape(tag.substr(begin, end - begin));
}

// A message begins with "file:line\n"; what follows, its lines joined, is the reason.
std::string reasonOf(const std::string& message) {
  constexpr size_t kLongest = 300;
  const size_t newline = message.find('\n');
  std::string reason;
  // For "f.cpp:1\nwhy" the newline is at 7 and reading starts at 8; a message of one line is used
  // whole.
  size_t at = newline == std::string::npos ? 0 : newline + 1;
  while (at < message.size()) {
    const size_t end = std::min(message.find('\n', at), message.size());
    std::string_view line = std::string_view(message).substr(at, end - at);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\r')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
    if (!line.empty()) {
      if (!reason.empty()) reason += "; ";
      reason += line;
    }
    at = end + 1;
  }
  if (reason.size() > kLongest) reason = reason.substr(0, kLongest) + "...";
  return reason;
}

}  // namespace

Result<ProgramSummary> summarizeJUnit(std::string_view xml) {
  if (xml.find("<testsuites") == std::string_view::npos) {
    return fail("no JUnit report (no <testsuites> element)");
  }
  ProgramSummary summary;
  constexpr std::string_view kCase = "<testcase ";
  for (size_t at = xml.find(kCase); at != std::string_view::npos;) {
    const size_t next = xml.find(kCase, at + kCase.size());
    // The slice reaches to the next test case or the end of the report, so the failures and skips
    // found in it belong to this test.
    const std::string_view element = xml.substr(at, next == std::string_view::npos ? xml.npos : next - at);
    at = next;
    const auto name = attribute(element, "name");
    const auto suite = attribute(element, "classname");
    if (!name || !suite) return fail("a <testcase> without its name or classname");
    const std::string full = *suite + "." + *name;
    // Failures are looked for first because a test can skip and also fail while its result
    // attribute says skipped. Only the first one is read, so two failures count as one failed
    // test.
    if (const size_t failure = element.find("<failure "); failure != std::string_view::npos) {
      ++summary.failed;
      summary.failures.push_back({full, reasonOf(attribute(element.substr(failure), "message").value_or(""))});
    } else if (attribute(element, "result") == "skipped") {
      ++summary.skipped;
      const size_t skip = element.find("<skipped ");
      std::string reason = skip == std::string_view::npos
                               ? std::string()
                               : reasonOf(attribute(element.substr(skip), "message").value_or(""));
      summary.skips.push_back({full, std::move(reason)});
    } else if (attribute(element, "result") == "suppressed") {
      ++summary.skipped;
      summary.skips.push_back({full, "disabled in its source"});
    } else {
      // Whatever has neither a failure nor one of the two results above lands here, a missing
      // result attribute included.
      ++summary.passed;
    }
  }
  return summary;
}

std::vector<std::string> listedTests(std::string_view listing) {
  std::vector<std::string> names;
  std::string suite;
  while (!listing.empty()) {
    const size_t end = std::min(listing.find('\n'), listing.size());
    std::string_view line = listing.substr(0, end);
    listing.remove_prefix(std::min(end + 1, listing.size()));
    // A parameterized test's value follows its name as a comment ("  # GetParam() = 3").
    line = line.substr(0, line.find("  #"));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.empty()) continue;
    if (line.front() != ' ') {
      // "Suite." with its dot; any other line (GoogleTest's "Running main() from ...") no suite.
      suite = line.back() == '.' ? std::string(line) : std::string();
    } else if (!suite.empty()) {
      // The trimmed line is not blank, so a name is there to find; suite still ends in the dot
      // that joins the two.
      line.remove_prefix(line.find_first_not_of(' '));
      names.push_back(suite + std::string(line));
    }
  }
  return names;
}

namespace {

// A '>' left as it is would end the tag early for attribute, and XML parsers read a raw line end
// in an attribute as a space.
std::string escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\n': out += "&#x0A;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string testReport(std::string_view name, const Result<std::string>& report, std::string_view whyNone) {
  if (report) {
    // The space keeps this from matching <testsuites, so the wrapper stays out; programReport adds
    // its own.
    const size_t begin = report->find("<testsuite ");
    const size_t end = report->rfind("</testsuite>");
    if (begin != std::string::npos && end != std::string::npos && end > begin) {
      return report->substr(begin, end + std::string_view("</testsuite>").size() - begin) + "\n";
    }
  }
  // "Each/Crash.Dies/2" gives suite "Each/Crash" and test "Dies/2", which summarizeJUnit joins
  // again; a name without a dot serves as both.
  const size_t dot = name.find('.');
  const std::string_view suite = name.substr(0, dot);
  const std::string_view test = dot == std::string_view::npos ? name : name.substr(dot + 1);
  // The line in front takes the place of "file:line", which reasonOf drops, so whyNone keeps its
  // own first line.
  return "<testsuite name=\"" + escape(suite) + "\" tests=\"1\" failures=\"1\">\n"
         "  <testcase name=\"" + escape(test) + "\" status=\"run\" result=\"completed\" classname=\"" +
         escape(suite) + "\">\n    <failure message=\"" + escape("ejecutar-pruebas\n" + std::string(whyNone)) +
         "\" type=\"\"></failure>\n  </testcase>\n</testsuite>\n";
}

std::optional<std::string> failureInOutput(std::string_view output) {
  // GoogleTest's verdict on a test, and what Wine prints when a program crashes ("wine:
  // Unhandled page fault on read access…", then its debugger's "Unhandled exception: …").
  static constexpr std::string_view kSigns[] = {"[  FAILED  ]", "wine: Unhandled", "Unhandled exception"};
  std::optional<std::string> found;
  std::size_t first = output.size();
  for (const std::string_view sign : kSigns) {
    const std::size_t at = output.find(sign);
    // Position decides, not the order of the signs: a later sign replaces what was found only if
    // it stands earlier in the output.
    if (at == std::string_view::npos || at >= first) continue;
    first = at;
    const std::size_t newline = output.rfind('\n', at);
    const std::size_t begin = newline == std::string_view::npos ? 0 : newline + 1;
    std::string_view line = output.substr(begin, output.find('\n', at) - begin);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    found = std::string(line);
  }
  return found;
}

// The test reports are already XML and go in unescaped; the program's name is plain text. With no
// reports the result still reads as a report that counts nothing.
std::string programReport(std::string_view program, const std::vector<std::string>& testReports) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"" + escape(program) + "\">\n";
  for (const std::string& report : testReports) xml += report;
  return xml + "</testsuites>\n";
}

}  // namespace qd::kit
