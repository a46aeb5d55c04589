// koe-studio: serves the studio's page on 127.0.0.1 until interrupted.
#include <csignal>
#include <cstdio>
#include <thread>

#include "cli/conventions.h"
#include "plot/canvas.h"
#include "signal/printer.h"
#include "studio/studio_server.h"

namespace {

// The engine's diagnostics stay out of the terminal (below its lowest level, -50); its
// warnings and errors still show there.
constexpr int kQuietDebugLevel = -100;

koe_studio::StudioServer* running = nullptr;

// The server stops on its own thread; the signal only asks it to.
void stopServer(int) {
    if (running != nullptr) running->stop();
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Serves a page on this machine (127.0.0.1 only) that opens a score or song, draws it, "
                 "sings it and lets its notes be changed. The address it prints holds the run's token."};
    koecli::configure(app, "koe-studio");
    koe_studio::StudioOptions o;
    o.workspace = ".";
    app.add_option("--port", o.port, "port to listen on (0: any free port)")->check(CLI::Range(0, 65535))
        ->capture_default_str();
    app.add_option("--workspace", o.workspace, "folder the page opens and saves files in")->capture_default_str();
    app.add_option("--voicebank", o.voicebanks, "voicebank folder holding an oto.ini (repeat for more)")->required();
    koecli::addQuietFlag(app);
    KOE_CLI_PARSE(app, argc, argv);

    spSetDebugLevel(kQuietDebugLevel);
    koe_studio::StudioServer server;
    std::string error;
    if (!server.start(o, &error)) {
        std::fprintf(stderr, "koe-studio: %s\n", error.c_str());
        return 1;
    }
    running = &server;
    std::signal(SIGINT, stopServer);
    std::signal(SIGTERM, stopServer);
    std::printf("koe-studio: open %s\n", server.url().c_str());
    std::fflush(stdout);
    server.run();
    running = nullptr;
    koeplot::releaseFontCaches();
    return 0;
}
