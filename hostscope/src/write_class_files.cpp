// Writes the entry files of the component's classes into a folder, naming the library as given
// (a path relative to the folder for an installation that may be moved):
//   hostscope-class-files FOLDER LIBRARY
#include <cstdio>
#include <fstream>
#include <string>

#include "class_entries.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: hostscope-class-files FOLDER LIBRARY\n", stderr);
        return 2;
    }
    for (const auto& entry : hostscope::classEntries(argv[2])) {
        const std::string path = std::string(argv[1]) + "/" + entry.progId + ".class";
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << hostscope::registry::formatEntry(entry);
        if (!file.flush()) {
            std::fprintf(stderr, "hostscope-class-files: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
