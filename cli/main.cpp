// mirvoldane: cluster the variables of a CSV table around latent components
// and print the hierarchy, the suggested partition and its clusters; or
// write every result as JSON, CSV tables or an SVG dendrogram.
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <iterator>
#include <limits>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "analysis.hpp"
#include "arguments.hpp"
#include "csv_reader.hpp"
#include "csv_writer.hpp"
#include "data_table.hpp"
#include "failure.hpp"
#include "hierarchy.hpp"
#include "html_writer.hpp"
#include "input_text.hpp"
#include "json_writer.hpp"
#include "output_files.hpp"
#include "progress.hpp"
#include "ranks.hpp"
#include "report.hpp"
#include "selection.hpp"
#include "summary_writers.hpp"
#include "svg_writer.hpp"
#include "text.hpp"
#include "tree_export.hpp"

namespace fs = std::filesystem;
using namespace mvcli;

namespace {

constexpr const char* kBundledName = "mtcars.csv";

constexpr const char* kExitStatuses =
    "Exit status:\n"
    "  0  analysis done\n"
    "  1  out of memory (2: the table is too large to size; both from the library)\n"
    "  3  bad command line: unknown option or value, no such column, -k out of range,\n"
    "     an empty output path, an output that is the input or that another output names\n"
    "  4  input cannot be read: no such file, not a file, bundled table missing,\n"
    "     the file changed while it was being read\n"
    "  5  input is not a well-formed table: empty, ragged rows, unclosed quote,\n"
    "     unnamed or duplicate column names, UTF-16, compressed or archive file\n"
    "  6  data cannot be analysed: non-numeric or infinite cell in a chosen column,\n"
    "     missing cell (without --drop-incomplete), constant column, values too large\n"
    "     (beyond double precision, or a variance that overflows), a variance too small\n"
    "     for double precision, fewer than 2 numeric columns or 2 complete rows\n"
    "  7  an output file or directory cannot be written\n"
    "  8  internal error (the library refused the call)\n";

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

char delimiter_from(const std::string& given) {
  if (given.empty()) return 0;
  if (given == "," || given == "comma") return ',';
  if (given == ";" || given == "semicolon") return ';';
  if (given == "tab" || given == "\\t" || given == "\t") return '\t';
  throw Failure(kUsage, "--delimiter " + given + ": use comma, semicolon or tab (or , ; \\t)");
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

// Every file the options name, as check_output_paths takes them.
std::vector<OutputPath> output_paths(
    const std::vector<std::pair<const char*, const std::string*>>& options,
    const std::string& csv_dir) {
  std::vector<OutputPath> paths;
  for (const auto& [option, path] : options)
    paths.push_back({option + (" " + printable(*path)), *path});
  if (!csv_dir.empty()) {
    for (const std::string& name : csv_table_names())
      paths.push_back({"--csv " + printable(csv_dir) + " (its table " + name + ")",
                       (fs::path(csv_dir) / name).string()});
  }
  return paths;
}

int run(int argc, char** argv) {
  CLI::App app{
      "Hierarchical clustering of the variables (columns) of a CSV table around latent\n"
      "components. Prints the dendrogram, the merge losses, a suggested number of clusters\n"
      "and the clusters of that cut; run without FILE to analyse the bundled mtcars table.",
      "mirvoldane"};
  app.footer(
      std::string(
          "Missing cells are empty, NA, N/A or NaN. A first column with an empty name "
          "holds row labels.\nCells closer to zero than double precision holds (such as "
          "1e-400) are read as the nearest\ndouble, 0 or subnormal, with a note naming the "
          "first. Names and labels that are not UTF-8\nare read as Windows-1252 text, with a "
          "note.\nThe suggested number of clusters k is the smallest whose clusters all have a "
          "second eigenvalue of the\ncorrelations of at most 1 (--k-rule names another rule).\n"
          "The report ends with the cluster "
          "summaries of the cut (R-squared of every variable, and every cluster's\n"
          "variance, quality and share explained); docs/summaries.md (installed in "
          "share/doc/mirvoldane)\ndefines them, the scores and the tree exports. A column far from "
          "zero for its spread is analysed\nminus its median, with a note (docs/offsets.md).\n\n") +
      kExitStatuses);
  app.set_version_flag("--version", std::string("mirvoldane ") + MV_CLI_VERSION);

  std::string file, delimiter, json_path, csv_dir, svg_path, html_path;
  std::string scores_path, linkage_path, newick_path, tree_height = "cumulative", fixture_path;
  std::int32_t threads = 0;
  std::vector<std::string> keep, drop;
  bool drop_incomplete = false, quiet = false, json_full = false, decimal_comma = false;
  std::int32_t k = 0;
  AnalysisSettings settings;
  app.add_option("FILE", file,
                 "CSV file to analyse; - reads standard input (default: bundled mtcars table)");
  app.add_option("-d,--delimiter", delimiter,
                 "comma, semicolon or tab (default: detected from the header)");
  auto* keep_opt = app.add_option("-c,--columns", keep,
                                  "analyse only these columns, in this order (comma-separated)")
                       ->delimiter(',');
  app.add_option("-x,--drop", drop, "leave these columns out (comma-separated)")
      ->delimiter(',')
      ->excludes(keep_opt);
  app.add_flag("--decimal-comma", decimal_comma,
               "read a comma in a number as its decimal mark (always so in semicolon files)");
  app.add_flag("--drop-incomplete", drop_incomplete,
               "leave out rows with missing cells instead of stopping");
  app.add_option("-k,--clusters", k, "number of clusters to show (default: the suggested number)")
      ->check(CLI::Validator([](std::string& v) { return k_refusal(v); }, "1 to p"));
  auto* json_opt = app.add_option(
      "--json", json_path, "write every result as JSON to this file (- for standard output)");
  app.add_flag(
         "--json-full", json_full,
         "with --json: also write the matrices that grow with the number of variables squared\n"
         "(covariance, correlation, partitions, membership, leaf lists, component covariances)")
      ->needs(json_opt);
  app.add_option("--csv", csv_dir, "write the main tables as CSV files into this directory");
  app.add_option("--svg", svg_path,
                 "draw the dendrogram as SVG into this file (- for standard output)");
  app.add_option("--html", html_path,
                 "write an interactive report (dendrogram, cut, tables, correlations) as one\n"
                 "self-contained HTML file (- for standard output)");
  app.add_option("--eps", settings.eps,
                 "tolerance of the cluster-quality iteration (default 1e-12)");
  app.add_option("--maxiter", settings.maxiter,
                 "iteration limit of the cluster quality (default 1000)")
      ->check(CLI::Validator([](std::string& v) { return maxiter_refusal(v); }, "1 to 2147483647"));
  app.add_option(
      "--scores", scores_path,
      "write the scores of the k clusters for every analysed row as CSV (- for standard output)");
  app.add_option("--linkage", linkage_path,
                 "write the hierarchy as a scipy linkage matrix in CSV (- for standard output)");
  app.add_option("--newick", newick_path,
                 "write the hierarchy as a Newick tree (- for standard output)");
  app.add_option(
         "--tree-height", tree_height,
         "heights in --linkage and --newick: cumulative (merge losses summed, the default) or "
         "loss (each merge's own loss, which can decrease)")
      ->check(CLI::IsMember({"cumulative", "loss"}));
  app.add_option(
         "--threads", threads,
         "threads for the analysis (default: MIRVOLDANE_NUM_THREADS, else the CPUs available)")
      ->check(CLI::Validator([](std::string& v) { return maxiter_refusal(v); }, "1 to 2147483647"));
  app.add_flag("-q,--quiet", quiet, "print no report (notes still go to standard error)");
  std::string k_rule_text = "eigen", reduced_path;
  bool select = false, scales = false, ranks = false, refine = false;
  app.add_option(
      "--k-rule", k_rule_text,
      "rule that picks k when -k is not given: eigen[:THRESHOLD] (no cluster with a second\n"
      "eigenvalue above THRESHOLD, default 1; the default rule), explained[:SHARE] (the\n"
      "clusters explain at least SHARE of the variance, default 0.75) or jump");
  app.add_flag(
      "--select", select,
      "keep one variable per cluster: mark them in the report (and selected.csv with --csv)");
  app.add_option(
      "--reduced", reduced_path,
      "write the selected variables' input columns with the row labels as CSV (implies --select)");
  app.add_flag(
      "--scales", scales,
      "report the clusters as scales: Cronbach's alpha, item-rest correlations (and, with --csv,\n"
      "scales.csv and the sum scores in sum_scores.csv)");
  app.add_flag(
      "--refine", refine,
      "after the cut, move every variable to the cluster whose first principal component it\n"
      "correlates with most, until none moves (report and JSON; off by default)");
  app.add_flag("--ranks", ranks,
               "analyse the ranks of every column (Spearman correlations; ties get average ranks)");
  // Writes tests/fixtures/mtcars_summaries.json (see tests/fixtures/README.md).
  app.add_option("--write-summaries-fixture", fixture_path)->group("");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    std::cerr << "mirvoldane: error: " << e.what()
              << "\nRun 'mirvoldane --help' for the options.\n";
    return kUsage;
  }
  if (!(settings.eps > 0.0) || !std::isfinite(settings.eps)) {
    throw Failure(kUsage, "--eps must be a positive number");
  }
  const std::vector<std::pair<const char*, const std::string*>> outputs = {
      {"--json", &json_path},       {"--svg", &svg_path},
      {"--html", &html_path},       {"--scores", &scores_path},
      {"--linkage", &linkage_path}, {"--newick", &newick_path},
      {"--reduced", &reduced_path}, {"--write-summaries-fixture", &fixture_path}};
  // An empty path (--json '') would pass for an output not asked for.
  for (const auto& [option, path] : outputs)
    if (app.count(option) > 0 && path->empty())
      throw Failure(kUsage, option + (": " + empty_path_refusal(*path, false)));
  if (app.count("--csv") > 0 && csv_dir.empty())
    throw Failure(kUsage, "--csv: " + empty_path_refusal(csv_dir, true));
  std::vector<std::string> to_stdout;
  for (const auto& [option, path] : outputs)
    if (*path == "-") to_stdout.push_back(std::string(option) + " -");
  if (to_stdout.size() > 1) {
    throw Failure(kUsage,
                  to_stdout[0] + " and " + to_stdout[1] + " cannot both use standard output");
  }

  const KRule k_rule = parse_k_rule(k_rule_text);
  const char given_delimiter = delimiter_from(delimiter);
  if (threads > 0) {
    // The library reads its thread count from the environment at the call;
    // set it before any thread of ours starts.
    setenv("MIRVOLDANE_NUM_THREADS", std::to_string(threads).c_str(), 1);
  }
  // Long runs show their stage on a terminal; the line is cleared before
  // anything else is written to the screen, and when a failure unwinds.
  Progress progress(std::cerr, stderr_is_terminal(), "reading");
  // The input as messages, notes and outputs name it: escaped where the
  // path holds bytes a terminal or a document should not receive.
  std::string source = printable(file);
  std::string path = file;
  if (file.empty()) {
    path = find_bundled().string();
    source = std::string(kBundledName) + " (bundled table)";
  } else if (file == "-") {
    source = "standard input";
  }
  check_output_paths(file.empty() ? path : file, output_paths(outputs, csv_dir));
  InputText text(path, printable(path));
  DataSet data = text.read([&](std::string_view bytes) {
    return read_table(bytes, given_delimiter, ColumnRequest{keep, drop, drop_incomplete}, source,
                      decimal_comma);
  });
  const std::vector<double> input_values = ranks ? replace_by_ranks(data) : std::vector<double>{};
  if (k > data.p) {
    throw Failure(kUsage, "-k " + std::to_string(k) + ": the table has " + std::to_string(data.p) +
                              " variables, so k goes from 1 to " + std::to_string(data.p));
  }
  progress.stage("analysing");
  const Results res = analyse(data, settings);
  progress.stage("writing");

  Choice choice = choose(res, settings.eps, settings.maxiter, k_rule);
  choice.given = k > 0;
  if (choice.given) choice.k = k;
  if (select || !reduced_path.empty())
    choice.selected = select_variables(summarise_partition(res, choice.k));
  if (scales) choice.scales = scales_of(res, choice.k);
  if (refine) choice.refined = refine_cut(res, choice.k, settings.eps, settings.maxiter);

  const bool report = !quiet && to_stdout.empty();
  if (!report) {
    for (const auto& note : data.notes) progress.message("mirvoldane: note: " + note);
  }
  // Files first, standard output last: a run that fails on any output leaves
  // nothing on standard output, so a pipeline never takes a document that
  // looks whole from a run that failed.
  const HeightKind height = tree_height == "loss" ? HeightKind::kLoss : HeightKind::kCumulative;
  StagedOutputs files;
  using Writer = std::function<void(const std::string&)>;
  const std::vector<std::pair<const std::string*, Writer>> documents = {
      {&json_path,
       [&](const std::string& to) {
         const JsonDocument doc = results_json(
             data, res, choice, RunSettings{settings.eps, settings.maxiter, json_full});
         write_document(
             files, to, [&](JsonSink& sink) { doc.write(sink); }, "JSON");
       }},
      {&svg_path,
       [&](const std::string& to) {
         write_text(files, to, render_svg(data, res, choice), "SVG picture");
       }},
      {&html_path,
       [&](const std::string& to) {
         write_text(
             files, to,
             render_html(data, res, choice, RunSettings{settings.eps, settings.maxiter, false}),
             "HTML report");
       }},
      {&scores_path,
       [&](const std::string& to) {
         write_text(files, to, scores_csv(data, res, choice.k), "scores");
       }},
      {&linkage_path,
       [&](const std::string& to) { write_text(files, to, linkage_csv(res, height), "linkage"); }},
      {&newick_path,
       [&](const std::string& to) {
         write_text(files, to, newick(res, data.names, height), "Newick tree");
       }},
      {&reduced_path,
       [&](const std::string& to) {
         write_text(files, to, reduced_csv(data, ranks ? input_values : data.x, choice.selected),
                    "reduced table");
       }},
      {&fixture_path, [&](const std::string& to) {
         const auto doc = summaries_document(data, res, file.empty() ? kBundledName : file,
                                             choice.k, settings.eps, settings.maxiter);
         write_text(files, to, doc.dump(1) + "\n", "summaries");
       }}};
  for (const auto& [to, write] : documents)
    if (!to->empty() && *to != "-") write(*to);
  if (!csv_dir.empty()) write_csv_tables(csv_dir, data, res, choice, files);
  files.commit();
  for (const auto& [to, write] : documents) {
    if (*to != "-") continue;
    progress.stop();
    write(*to);
  }
  if (report) {
    const std::string report_text = render_report(data, res, choice);
    progress.stop();
    std::cout << report_text;
  }
  std::cout.flush();
  if (!std::cout) throw Failure(kUnwritable, "cannot write to standard output");
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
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
