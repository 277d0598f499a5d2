#include "run.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <new>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "analysis.hpp"
#include "csv_reader.hpp"
#include "csv_writer.hpp"
#include "failure.hpp"
#include "html_writer.hpp"
#include "input_text.hpp"
#include "json_writer.hpp"
#include "memory_need.hpp"
#include "output_files.hpp"
#include "ranks.hpp"
#include "selection.hpp"
#include "summary_writers.hpp"
#include "svg_writer.hpp"
#include "text.hpp"
#include "tree_export.hpp"

namespace fs = std::filesystem;

namespace mvcli {
namespace {

// The thread count reaches the library through the environment, and only
// so: the library's interface is fixed (sixteen C entry points, none of
// which takes a thread count), and each call reads MIRVOLDANE_NUM_THREADS
// when it starts. This is the one place where the tool sets it. It runs
// before any thread of the tool starts (setenv is not safe beside a thread
// that reads the environment), and so before the memory check and the
// analysis, which both read the count.
void pass_thread_count_to_library(std::int32_t threads) {
  if (threads > 0) setenv("MIRVOLDANE_NUM_THREADS", std::to_string(threads).c_str(), 1);
}

// The bundled table: installed beside the program, or in the source tree
// this program was built from.
fs::path find_bundled() {
  std::vector<fs::path> tried;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) tried.push_back(exe.parent_path() / ".." / "share" / "mirvoldane" / kBundledName);
  tried.push_back(fs::path(MV_CLI_DATA_DIR) / kBundledName);
  for (const fs::path& path : tried)
    if (fs::is_regular_file(path, ec)) return path;
  std::string where;
  for (const fs::path& path : tried) where += "\n  " + printable(path.lexically_normal().string());
  throw Failure(kUnreadable, std::string("the bundled table ") + kBundledName +
                                 " is missing; looked in:" + where +
                                 "\nname a CSV file to analyse instead");
}

// Every file the options name, as check_output_paths takes them.
std::vector<OutputPath> output_paths(const Options& options) {
  std::vector<OutputPath> paths;
  for (const DocumentOption& document : kDocumentOptions) {
    const std::string& path = options.*document.path;
    paths.push_back({std::string(document.name) + " " + printable(path), path});
  }
  if (!options.csv_dir.empty()) {
    for (const std::string& name : csv_table_names())
      paths.push_back({"--csv " + printable(options.csv_dir) + " (its table " + name + ")",
                       (fs::path(options.csv_dir) / name).string()});
  }
  return paths;
}

// The cut the options ask for, with what --select, --scales and --refine add.
Choice cut(const Options& options, const Results& res) {
  const AnalysisSettings& settings = options.settings;
  Choice choice = choose(res, settings.eps, settings.maxiter, options.k_rule);
  choice.given = options.k > 0;
  if (choice.given) choice.k = options.k;
  if (options.select || !options.reduced.empty())
    choice.selected = select_variables(summarise_partition(res, choice.k));
  if (options.scales) choice.scales = scales_of(res, choice.k);
  if (options.refine) choice.refined = refine_cut(res, choice.k, settings.eps, settings.maxiter);
  return choice;
}

// Output files are staged and reach their paths only when every output is
// written (see output_files.hpp); "-" is standard output, written last.
void write_text(StagedOutputs& files, const std::string& path, const std::string& text,
                const char* what) {
  if (path == "-") {
    std::cout << text;
    return;
  }
  files.write(path, what, text);
}

// A document too large to hold as one string, written through a buffer to
// a file or to standard output.
template <class Write>
void write_document(StagedOutputs& files, const std::string& path, Write write, const char* what) {
  const auto body = [&](std::FILE* f) {
    JsonSink sink(f);
    write(sink);
    return sink.flush();
  };
  if (path != "-") {
    files.write(path, what, body);
    return;
  }
  std::cout.flush();
  if (!body(stdout) || std::fflush(stdout) != 0) {
    throw Failure(kUnwritable, "cannot write to standard output");
  }
}

}  // namespace

InputSource locate_input(const std::string& file) {
  // The input as messages, notes and outputs name it: escaped where the
  // path holds bytes a terminal or a document should not receive.
  if (file.empty())
    return {find_bundled().string(), std::string(kBundledName) + " (bundled table)"};
  if (file == "-") return {file, "standard input"};
  return {file, printable(file)};
}

Analysed analyse_input(const Options& options, const InputSource& input, Progress& progress) {
  Analysed out;
  InputText text(input.path, printable(input.path));
  out.data = text.read([&](std::string_view bytes) {
    return read_table(bytes, options.delimiter, options.columns, input.source,
                      options.decimal_comma, library_thread_count());
  });
  DataSet& data = out.data;
  if (options.ranks) out.read_values = replace_by_ranks(data);
  if (options.k > data.p) {
    throw Failure(kUsage, "-k " + std::to_string(options.k) + ": the table has " +
                              std::to_string(data.p) + " variables, so k goes from 1 to " +
                              std::to_string(data.p));
  }
  if (options.bootstrap.replicates > 0) {
    const std::string refusal = bootstrap_refusal(data.n, options.bootstrap);
    if (!refusal.empty()) throw Failure(kUsage, refusal);
  }
  progress.stage("analysing");
  out.res = analyse(data, options.settings);
  progress.stage("writing");
  out.choice = cut(options, out.res);
  return out;
}

void add_bootstrap(const Options& options, Analysed& analysed, Progress& progress) {
  if (options.bootstrap.replicates <= 0) return;
  BootstrapSettings settings = options.bootstrap;
  settings.threads = options.threads;
  progress.stage("bootstrap 0/" + std::to_string(static_cast<std::int64_t>(settings.replicates)));
  analysed.bootstrap = run_bootstrap(
      analysed.data, analysed.res, settings, [&](std::int64_t done, std::int64_t total) {
        progress.stage("bootstrap " + std::to_string(done) + "/" + std::to_string(total));
      });
  progress.stage("writing");
}

void write_outputs(const Options& options, const Analysed& analysed, Progress& progress) {
  const DataSet& data = analysed.data;
  const Results& res = analysed.res;
  const Choice& choice = analysed.choice;
  const Bootstrap* support = analysed.bootstrap.empty() ? nullptr : &analysed.bootstrap;
  const AnalysisSettings& settings = options.settings;
  const bool report = !options.quiet && !writes_to_standard_output(options);
  if (!report) {
    for (const auto& note : data.notes) progress.message("mirvoldane: note: " + note);
  }
  // Files first, standard output last: a run that fails on any output leaves
  // nothing on standard output, so a pipeline never takes a document that
  // looks whole from a run that failed.
  StagedOutputs files;
  // In the order of kDocumentOptions.
  using Writer = std::function<void(const std::string&)>;
  const std::vector<std::pair<const std::string*, Writer>> documents = {
      {&options.json,
       [&](const std::string& to) {
         const JsonDocument doc =
             results_json(data, res, choice,
                          RunSettings{settings.eps, settings.maxiter, options.json_full}, support);
         write_document(
             files, to, [&](JsonSink& sink) { doc.write(sink); }, "JSON");
       }},
      {&options.svg,
       [&](const std::string& to) {
         write_text(files, to, render_svg(data, res, choice, support), "SVG picture");
       }},
      {&options.html,
       [&](const std::string& to) {
         write_text(
             files, to,
             render_html(data, res, choice, RunSettings{settings.eps, settings.maxiter, false}),
             "HTML report");
       }},
      {&options.scores,
       [&](const std::string& to) {
         write_text(files, to, scores_csv(data, res, choice.k), "scores");
       }},
      {&options.linkage,
       [&](const std::string& to) {
         write_text(files, to, linkage_csv(res, options.tree_height), "linkage");
       }},
      {&options.newick,
       [&](const std::string& to) {
         write_text(files, to, newick(res, data.names, options.tree_height, support),
                    "Newick tree");
       }},
      {&options.reduced, [&](const std::string& to) {
         const std::vector<double>& values = options.ranks ? analysed.read_values : data.x;
         write_text(files, to, reduced_csv(data, values, choice.selected), "reduced table");
       }}};
  for (const auto& [to, write] : documents)
    if (!to->empty() && *to != "-") write(*to);
  if (!options.csv_dir.empty())
    write_csv_tables(options.csv_dir, data, res, choice, files, support);
  files.commit();
  for (const auto& [to, write] : documents) {
    if (*to != "-") continue;
    progress.stop();
    write(*to);
  }
  if (report) {
    const std::string report_text = render_report(data, res, choice, support);
    progress.stop();
    std::cout << report_text;
  }
  std::cout.flush();
  if (!std::cout) throw Failure(kUnwritable, "cannot write to standard output");
}

int run(const Options& options) {
  pass_thread_count_to_library(options.threads);
  // Long runs show their stage on a terminal; the line is cleared before
  // anything else is written to the screen, and when a failure unwinds.
  Progress progress(std::cerr, stderr_is_terminal(), "reading");
  const InputSource input = locate_input(options.file);
  check_output_paths(input.path, output_paths(options));
  Analysed analysed = analyse_input(options, input, progress);
  add_bootstrap(options, analysed, progress);
  write_outputs(options, analysed, progress);
  return kOk;
}

int report_failures(const std::function<int()>& body) {
  try {
    return body();
  } catch (const Failure& f) {
    std::cerr << "mirvoldane: error: " << f.what() << "\n";  // input text in it is escaped already
    return f.status();
  } catch (const std::bad_alloc&) {
    std::cerr << "mirvoldane: error: out of memory\n";
    return kOutOfMemory;
  } catch (const std::exception& e) {
    std::cerr << "mirvoldane: internal error: " << printable(e.what()) << "\n";
    return kInternal;
  }
}

int tool_main(int argc, const char* const* argv) {
  return report_failures([&] {
    std::variant<Options, int> parsed = parse_options(argc, argv);
    if (const int* status = std::get_if<int>(&parsed)) return *status;
    return run(std::get<Options>(parsed));
  });
}

}  // namespace mvcli
