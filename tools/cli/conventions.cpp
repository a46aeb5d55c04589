#include "cli/conventions.h"

#include <iostream>

#include "koe_version.h"

namespace koecli {

void configure(CLI::App& app, const std::string& name) {
    app.name(name);
    app.set_version_flag("--version", name + " " + KOE_VERSION, "Print the program's name and version and exit");
}

int parse(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
        return -1;
    } catch (const CLI::Success& e) {
        // --help or --version: CLI11 prints the text on standard output, status 0.
        return app.exit(e, std::cout, std::cerr);
    } catch (const CLI::ParseError& e) {
        const std::string& name = app.get_name();
        std::cerr << name << ": " << e.what() << "\n"
                  << "Run '" << name << " --help' for usage.\n";
        return kExitUsage;
    }
}

}  // namespace koecli
