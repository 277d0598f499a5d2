// mirvoldane: cluster the variables of a CSV table around latent components
// and print the hierarchy, the suggested partition and its clusters; or
// write every result as JSON, CSV tables or an SVG dendrogram. The run
// itself is in run.hpp, where the fuzz target reaches it too.
#include "run.hpp"

int main(int argc, char** argv) { return mvcli::tool_main(argc, argv); }
