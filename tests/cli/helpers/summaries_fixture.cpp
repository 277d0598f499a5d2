// Writes the shared fixture tests/fixtures/mtcars_summaries.json
// (tests/fixtures/README.md says when and how), or the same document for
// another table, with the tool's own code: the tool's options choose the
// table, the analysis and the cut, whose scores the document holds.
//
//   mv_summaries_fixture OUT [FILE] [options of mirvoldane that choose the
//                        table, the analysis and the cut]
//
// Exit statuses are the tool's; options that ask for the tool's outputs are
// refused, since this program writes none of them.
#include <iostream>
#include <string>
#include <variant>
#include <vector>

#include "failure.hpp"
#include "output_files.hpp"
#include "progress.hpp"
#include "run.hpp"
#include "summary_writers.hpp"
#include "text.hpp"

namespace {

using namespace mvcli;

int write_fixture(const std::string& out, const Options& options) {
  bool outputs = !options.csv_dir.empty();
  for (const DocumentOption& document : kDocumentOptions)
    outputs |= !(options.*document.path).empty();
  if (outputs)
    throw Failure(kUsage, "the summaries go to OUT alone: leave out the outputs of the tool");
  Progress progress(std::cerr, false, "reading");
  const InputSource input = locate_input(options.file);
  check_output_paths(input.path, {{"the summaries " + printable(out), out}});
  const Analysed analysed = analyse_input(options, input, progress);
  const std::string source = options.file.empty() ? kBundledName : options.file;
  const auto doc = summaries_document(analysed.data, analysed.res, source, analysed.choice.k,
                                      options.settings.eps, options.settings.maxiter);
  StagedOutputs files;
  files.write(out, "summaries", doc.dump(1) + "\n");
  files.commit();
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]).empty() || argv[1][0] == '-') {
    std::cerr << "usage: mv_summaries_fixture OUT [FILE] [options of mirvoldane]\n";
    return kUsage;
  }
  const std::string out = argv[1];
  // The tool's own command line: its name, then everything after OUT.
  std::vector<const char*> tool_args{"mirvoldane"};
  for (int i = 2; i < argc; ++i) tool_args.push_back(argv[i]);
  return report_failures([&] {
    std::variant<Options, int> parsed =
        parse_options(static_cast<int>(tool_args.size()), tool_args.data());
    if (const int* status = std::get_if<int>(&parsed)) return *status;
    return write_fixture(out, std::get<Options>(parsed));
  });
}
