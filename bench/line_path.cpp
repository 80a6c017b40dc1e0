// line_path: the path of the line loop the programs take on this
// processor, then every path it runs, one a line, as line_path_name names
// them (SSE2, AVX2, AVX-512 on x86-64; words, then SSE2 or NEON, on i686
// and armhf; the one baseline elsewhere).
#include "linecore/line_paths.h"

#include <cstdio>

int main()
{
    std::printf("%s\n", line_path_name(best_line_path()));
    for (const line_path path : every_line_path) {
        if (processor_runs(path)) {
            std::printf("%s\n", line_path_name(path));
        }
    }
    return 0;
}
