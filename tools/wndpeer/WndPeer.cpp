// A second process for the tests of the window and atom layers.
//   wndpeer window <class> [--refuse-all]   registers a window, prints "READY <handle>",
//                                           then serves the DovTest.* messages below
//   wndpeer atom add|find <name>            prints the atom number
//   wndpeer atom delete <number>            prints the result of the delete
//   wndpeer exit <code>                     exits with that code
//   wndpeer sleep                           waits until killed
//   wndpeer argsto <file> [args...]         writes its working folder and arguments, one a line
//   wndpeer iniwrite <file> <section> <prefix> <count>
//                                           writes keys <prefix>0.. with their numbers as values
#include "platform/GlobalAtoms.h"
#include "platform/IniFile.h"
#include "platform/WindowLink.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

using namespace platform;

static int RunAtom(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    const std::string op = argv[2];
    if (op == "add")
        std::printf("%u\n", unsigned(atoms::GlobalAddAtom(argv[3])));
    else if (op == "find")
        std::printf("%u\n", unsigned(atoms::GlobalFindAtom(argv[3])));
    else if (op == "delete")
        std::printf("%u\n", unsigned(atoms::GlobalDeleteAtom(atoms::Atom(std::atoi(argv[3])))));
    else
        return 2;
    return 0;
}

static int RunPlain(int argc, char** argv)
{
    const std::string op = argv[1];
    if (op == "exit" && argc >= 3)
        return std::atoi(argv[2]);
    if (op == "sleep") {
        for (;;)
            pause();
    }
    if (op == "argsto" && argc >= 3) {
        FILE* f = std::fopen(argv[2], "wb");
        if (!f)
            return 3;
        char cwd[4096] = {};
        std::fprintf(f, "%s\n", getcwd(cwd, sizeof cwd) ? cwd : "?");
        for (int i = 3; i < argc; ++i)
            std::fprintf(f, "%s\n", argv[i]);
        std::fclose(f);
        return 0;
    }
    if (op == "iniwrite" && argc >= 6) {
        const int count = std::atoi(argv[5]);
        for (int i = 0; i < count; ++i)
            if (!ini::WriteProfileString(argv[2], argv[3], std::string(argv[4]) + std::to_string(i), std::to_string(i)))
                return 4;
        return 0;
    }
    return 2;
}

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "atom") != 0 && std::strcmp(argv[1], "window") != 0)
        return RunPlain(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "atom") == 0)
        return RunAtom(argc, argv);
    if (argc < 3 || std::strcmp(argv[1], "window") != 0)
        return 2;
    QCoreApplication app(argc, argv);
    if (argc >= 4 && std::strcmp(argv[3], "--refuse-all") == 0)
        wnd::SetPeerUidSource([](int) { return std::optional<uid_t>(geteuid() + 1); });

    const uint32_t echo = wnd::RegisterWindowMessage("DovTest.Echo");
    const uint32_t hang = wnd::RegisterWindowMessage("DovTest.Hang");
    const uint32_t postBack = wnd::RegisterWindowMessage("DovTest.PostBack");
    const uint32_t reply = wnd::RegisterWindowMessage("DovTest.Reply");
    const uint32_t quit = wnd::RegisterWindowMessage("DovTest.Quit");

    wnd::LinkedWindow window;
    if (!window.Register(argv[2], "peer caption", true, 0)) {
        std::printf("FAILED %s\n", window.errorText().c_str());
        return 1;
    }
    window.OnMessage = [&](const wnd::WindowMessage& m) -> int64_t {
        if (m.msg == echo)
            return m.wParam + m.lParam + int64_t(m.payload.size());
        if (m.msg == hang) {
            for (;;)
                pause();  // a receiver that never answers again
        }
        if (m.msg == postBack) {
            const wnd::Handle sink = wnd::FindWindow("DovTest.Sink");
            wnd::PostMessage(sink, reply, m.wParam, m.lParam + 1, m.payload);
        }
        if (m.msg == quit)
            QCoreApplication::quit();
        return 0;
    };
    std::printf("READY %lld\n", static_cast<long long>(window.handle()));
    std::fflush(stdout);
    return app.exec();
}
