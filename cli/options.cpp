/*
 * Turns the command line into an Options value, or into an exit status when the parser has already
 * answered or refused it. The parser fills one Options object and a few plain strings through
 * references, and its own checks see one option's text at a time. Checks that compare options or
 * need a second reading run after the parse in a fixed order and throw Failure(kUsage) at the
 * first refusal, so reordering them changes which message a user with two mistakes sees. The table
 * of document options drives both the path checks and the test for standard output.
 */
#include "options.hpp"

#include <CLI/CLI.hpp>
#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "failure.hpp"
#include "text.hpp"

namespace mvcli {
namespace {

// Printed as the end of the help footer. Both ways of refusing a command line, the parser's and
// the thrown Failure(kUsage), fall under status 3, so a new kind of refusal belongs in that entry.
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

// Returns 0 for an empty text, which Options takes as "detect from the header"; an absent option
// and an explicitly empty one therefore mean the same. Tab is accepted as the word, as a real tab
// character, and as a backslash followed by t, which is what a quoted '\t' in a shell passes. Any
// other text throws.
char delimiter_from(const std::string& given) {
  if (given.empty()) return 0;
  if (given == "," || given == "comma") return ',';
  if (given == ";" || given == "semicolon") return ';';
  if (given == "tab" || given == "\\t" || given == "\t") return '\t';
  throw Failure(kUsage, "--delimiter " + given + ": use comma, semicolon or tab (or , ; \\t)");
}

// The scales of --bootstrap-scales, one word of numbers between commas, read
// as the table's cells are: a list option of the parser would take the FILE
// that follows it for one more scale.
std::vector<double> scales_from(const std::string& given) {
  std::vector<double> scales;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = given.find(',', start);
    // Without a further comma the count is npos, so substr takes the rest of the text. For "0.5,1"
    // the first pass takes 3 characters from 0, start becomes 4, and the second pass takes "1".
    const std::string item =
        given.substr(start, comma == std::string::npos ? comma : comma - start);
    double r = 0.0;
    if (!parse_number(item, false, r)) {
      throw Failure(kUsage, "--bootstrap-scales " + printable(given) + ": " + mvcli::quoted(item) +
                                " is not a number");
    }
    scales.push_back(r);
    // The return comes after the item is stored, so the last scale is kept. A text ending in a
    // comma makes one more pass with start equal to its length, which substr allows, and hands an
    // empty item to parse_number.
    if (comma == std::string::npos) return scales;
    start = comma + 1;
  }
}

// The checks that need the whole command line, in the order the tool has
// always made them.
void check_documents(const CLI::App& app, const Options& options) {
  // An empty path (--json '') would pass for an output not asked for.
  for (const DocumentOption& document : kDocumentOptions) {
    const std::string& path = options.*document.path;
    // The path alone cannot tell an option left out from one given an empty value, since both
    // leave an empty string; the parser's count can.
    if (app.count(document.name) > 0 && path.empty())
      throw Failure(kUsage, document.name + (": " + empty_path_refusal(path, false)));
  }
  // The CSV directory is not in kDocumentOptions, so it needs its own check, made after those of
  // the documents.
  if (app.count("--csv") > 0 && options.csv_dir.empty())
    throw Failure(kUsage, "--csv: " + empty_path_refusal(options.csv_dir, true));
  // Collected in the order of the table, not of the command line: --svg - --json - is refused with
  // "--json -" named first. With three or more, the message names the first two.
  std::vector<std::string> to_stdout;
  for (const DocumentOption& document : kDocumentOptions)
    if (options.*document.path == "-") to_stdout.push_back(std::string(document.name) + " -");
  if (to_stdout.size() > 1) {
    throw Failure(kUsage,
                  to_stdout[0] + " and " + to_stdout[1] + " cannot both use standard output");
  }
}

}  // namespace

// Only the exact path "-" counts. The CSV directory is not looked at, because its tables are files
// in a directory.
bool writes_to_standard_output(const Options& options) {
  for (const DocumentOption& document : kDocumentOptions)
    if (options.*document.path == "-") return true;
  return false;
}

// The parser reports its own errors here and returns a status, while later refusals leave as
// exceptions, so a caller must handle both as well as the two alternatives of the variant.
std::variant<Options, int> parse_options(int argc, const char* const* argv) {
  CLI::App app{
      "Hierarchical clustering of the variables (columns) of a CSV table around latent\n"
      "components. Prints the dendrogram, the merge losses, a suggested number of clusters\n"
      "and the clusters of that cut; run without FILE to analyse the bundled mtcars table.",
      "mirvoldane"};
  // The footer starts with a blank line of its own: the notes stand apart
  // from the options by two.
  app.footer(
      std::string(
          "\nMissing cells are empty, NA, N/A or NaN. A first column with an empty name "
          "holds row labels.\nCells closer to zero than double precision holds (such as "
          "1e-400) are read as the nearest\ndouble, 0 or subnormal, with a note naming the "
          "first. Names and labels that are not UTF-8\nare read as Windows-1252 text, with a "
          "note.\nThe suggested number of clusters k is the smallest whose clusters all have a "
          "second eigenvalue of the\ncorrelations of at most 1 (--k-rule names another rule).\n"
          "The report ends with the cluster "
          "summaries of the cut (R-squared of every variable, and every cluster's\n"
          "variance, quality and share explained); docs/summaries.md (installed in "
          "share/doc/mirvoldane)\ndefines them, the scores and the tree exports. A column far "
          "from zero for its spread is analysed\nminus its median, with a note "
          "(docs/offsets.md).\n\n") +
      kExitStatuses);
  app.set_version_flag("--version", std::string("mirvoldane ") + MV_CLI_VERSION);

  // The parser keeps references to these variables and writes to them during app.parse, so they
  // must stay in scope until then. A value set here or in the Options defaults survives when its
  // option is not given.
  Options o;
  // These are kept as text because their conversion has refusals of its own or maps words to other
  // types; they are converted after the parse.
  std::string delimiter, tree_height = "cumulative", k_rule = "eigen", bootstrap_scales;
  app.add_option("FILE", o.file,
                 "CSV file to analyse; - reads standard input (default: bundled mtcars table)");
  app.add_option("-d,--delimiter", delimiter,
                 "comma, semicolon or tab (default: detected from the header)");
  // The handle is kept so that --drop can exclude this option: giving both is a parse error.
  auto* keep_opt = app.add_option("-c,--columns", o.columns.keep,
                                  "analyse only these columns, in this order (comma-separated)")
                       ->delimiter(',');
  app.add_option("-x,--drop", o.columns.drop, "leave these columns out (comma-separated)")
      ->delimiter(',')
      ->excludes(keep_opt);
  app.add_flag("--decimal-comma", o.decimal_comma,
               "read a comma in a number as its decimal mark (always so in semicolon files)");
  app.add_flag("--drop-incomplete", o.columns.drop_incomplete,
               "leave out rows with missing cells instead of stopping");
  // The validator gets the text before it becomes a number, and a non-empty return is the error
  // message. The upper limit p is not known until the table has been read, so it cannot be
  // enforced here.
  app.add_option("-k,--clusters", o.k, "number of clusters to show (default: the suggested number)")
      ->check(CLI::Validator([](std::string& v) { return k_refusal(v); }, "1 to p"));
  auto* json_opt = app.add_option(
      "--json", o.json, "write every result as JSON to this file (- for standard output)");
  app.add_flag(
         "--json-full", o.json_full,
         "with --json: also write the matrices that grow with the number of variables squared\n"
         "(covariance, correlation, partitions, membership, leaf lists, component covariances)")
      ->needs(json_opt);
  app.add_option("--csv", o.csv_dir, "write the main tables as CSV files into this directory");
  app.add_option("--svg", o.svg,
                 "draw the dendrogram as SVG into this file (- for standard output)");
  app.add_option("--html", o.html,
                 "write an interactive report (dendrogram, cut, tables, correlations) as one\n"
                 "self-contained HTML file (- for standard output)");
  app.add_option("--eps", o.settings.eps,
                 "tolerance of the cluster-quality iteration (default 1e-12)");
  app.add_option("--maxiter", o.settings.maxiter,
                 "iteration limit of the cluster quality (default 1000)")
      ->check(CLI::Validator([](std::string& v) { return maxiter_refusal(v); }, "1 to 2147483647"));
  app.add_option(
      "--scores", o.scores,
      "write the scores of the k clusters for every analysed row as CSV (- for standard output)");
  app.add_option("--linkage", o.linkage,
                 "write the hierarchy as a scipy linkage matrix in CSV (- for standard output)");
  app.add_option("--newick", o.newick,
                 "write the hierarchy as a Newick tree (- for standard output)");
  // The membership check is what lets the later conversion test for "loss" alone and take
  // everything else as cumulative.
  app.add_option(
         "--tree-height", tree_height,
         "heights in --linkage and --newick: cumulative (merge losses summed, the default) or "
         "loss (each merge's own loss, which can decrease)")
      ->check(CLI::IsMember({"cumulative", "loss"}));
  // Shares the check of --maxiter because the accepted range is the same. The check runs only on a
  // given value, so the default 0 can still mean that the library chooses.
  app.add_option(
         "--threads", o.threads,
         "threads for the analysis, the bootstrap and reading a large table (default:\n"
         "MIRVOLDANE_NUM_THREADS, else the CPUs available)")
      ->check(CLI::Validator([](std::string& v) { return maxiter_refusal(v); }, "1 to 2147483647"));
  app.add_flag("-q,--quiet", o.quiet, "print no report (notes still go to standard error)");
  app.add_option(
      "--k-rule", k_rule,
      "rule that picks k when -k is not given: eigen[:THRESHOLD] (no cluster with a second\n"
      "eigenvalue above THRESHOLD, default 1; the default rule), explained[:SHARE] (the\n"
      "clusters explain at least SHARE of the variance, default 0.75) or jump");
  app.add_flag(
      "--select", o.select,
      "keep one variable per cluster: mark them in the report (and selected.csv with --csv)");
  // Giving this option alone leaves o.select false here; the implied selection shows only as a
  // non-empty reduced path.
  app.add_option(
      "--reduced", o.reduced,
      "write the selected variables' input columns with the row labels as CSV (implies --select)");
  app.add_flag(
      "--scales", o.scales,
      "report the clusters as scales: Cronbach's alpha, item-rest correlations (and, with --csv,\n"
      "scales.csv and the sum scores in sum_scores.csv)");
  app.add_flag(
      "--refine", o.refine,
      "after the cut, move every variable to the cluster whose first principal component it\n"
      "correlates with most, until none moves (report and JSON; off by default)");
  app.add_flag("--ranks", o.ranks,
               "analyse the ranks of every column (Spearman correlations; ties get average ranks)");
  auto* bootstrap_opt = app.add_option("--bootstrap", o.bootstrap.replicates,
                                       "the support of every node of the tree from N replicates at "
                                       "each scale: AU and BP in the\n"
                                       "report, JSON, CSV (bootstrap.csv), SVG and Newick "
                                       "(docs/bootstrap.md; off by default)")
                            ->type_name("N");
  // --scales names Cronbach's alpha already, hence the longer name.
  app.add_option("--bootstrap-scales", bootstrap_scales,
                 "the scales r of the bootstrap's replicates, which draw r n of the n rows\n"
                 "(comma-separated; default 0.5,0.6,...,1.4)")
      ->type_name("LIST")
      ->needs(bootstrap_opt);
  app.add_option("--seed", o.bootstrap.seed,
                 "the seed of the bootstrap's rows, a whole number from 0 to 2^53 - 1 (default 1)")
      ->type_name("S")
      ->needs(bootstrap_opt);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // The parser also throws for --help and --version, with exit code 0; app.exit prints their
    // text and returns that 0.
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    std::cerr << "mirvoldane: error: " << e.what()
              << "\nRun 'mirvoldane --help' for the options.\n";
    // Returned in place of the exception's own exit code, which follows the parser library's
    // numbering and not the statuses listed in the help.
    return kUsage;
  }
  // Written as a negated comparison so that NaN, for which every comparison is false, is refused
  // too; isfinite then catches infinity.
  if (!(o.settings.eps > 0.0) || !std::isfinite(o.settings.eps)) {
    throw Failure(kUsage, "--eps must be a positive number");
  }
  check_documents(app, o);
  // Must come before the bootstrap check, which reads the scales from the same settings. When the
  // option is absent, the defaults of the settings stay.
  if (app.count("--bootstrap-scales") > 0) o.bootstrap.scales = scales_from(bootstrap_scales);
  // Tests whether the option was given, not its value, so an explicit --bootstrap 0 is also put to
  // the check instead of passing for no bootstrap.
  if (app.count("--bootstrap") > 0) {
    const std::string refusal = bootstrap_refusal_before_reading(o.bootstrap);
    if (!refusal.empty()) throw Failure(kUsage, refusal);
  }
  // The default text "eigen" takes the same path as a given rule, so k_rule is set on every
  // successful parse.
  o.k_rule = parse_k_rule(k_rule);
  o.delimiter = delimiter_from(delimiter);
  o.tree_height = tree_height == "loss" ? HeightKind::kLoss : HeightKind::kCumulative;
  return o;
}

}  // namespace mvcli
