// search_files with a text expression over a large real tree, beside ripgrep restricted to one thread
// and one match per file, in the same run and on the same warm page cache.
//
//   search_bench [tree=/usr/share] [rounds=5] [expression...]
//
// Each round times one search of ours and one of ripgrep's, alternately; the medians and their ratio
// are printed for each expression.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "tools/files/file_tools.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::size_t count_lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// Our search, with no result limit, so that the whole tree is walked. Returns the number of hits.
std::size_t ours(const std::string& tree, const std::string& expression) {
  std::string text = velmora::tools::files::search_files(tree, "", expression, INT64_MAX).text;
  return text.ends_with("(nothing found)") ? 0 : count_lines(text);  // header line + hits - 1
}

// ripgrep: one thread, the first match of each file, case-insensitive; hidden files and files that
// ignore rules name are searched too, as ours does. Returns the number of hits.
std::size_t ripgrep(const std::string& tree, const std::string& expression) {
  auto child = velmora::platform::Process::start(
      {.argv = {"rg", "--no-config", "-j1", "-m1", "-i", "-uu", "--no-messages", "-e", expression, tree},
       .capture_stderr = false});
  std::string out;
  child.read_to_end(&out, nullptr, Clock::time_point::max());
  child.wait(Clock::time_point::max());
  return count_lines(out);
}

}  // namespace

int main(int argc, char** argv) {
  std::string tree = argc > 1 ? argv[1] : "/usr/share";
  int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  std::vector<std::string> expressions;
  for (int i = 3; i < argc; ++i) expressions.push_back(argv[i]);
  if (expressions.empty()) expressions = {"velmora_absent_literal", "copyright", R"(\bfoo\w*bar\b)", "привет"};

  std::printf("tree %s, %d rounds, medians\n", tree.c_str(), rounds);
  std::printf("%-26s %10s %10s %8s %10s %10s\n", "expression", "ours s", "rg s", "ratio", "our hits", "rg hits");
  for (const std::string& expression : expressions) {
    std::size_t our_hits = ours(tree, expression), rg_hits = ripgrep(tree, expression);  // warm-up
    std::vector<double> our_times, rg_times;
    for (int round = 0; round < rounds; ++round) {
      auto start = Clock::now();
      our_hits = ours(tree, expression);
      our_times.push_back(seconds_since(start));
      start = Clock::now();
      rg_hits = ripgrep(tree, expression);
      rg_times.push_back(seconds_since(start));
    }
    double our_median = median(our_times), rg_median = median(rg_times);
    std::printf("%-26s %10.3f %10.3f %8.2f %10zu %10zu\n", expression.c_str(), our_median, rg_median,
                our_median / rg_median, our_hits, rg_hits);
  }
  return 0;
}
