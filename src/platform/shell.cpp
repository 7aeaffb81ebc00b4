#include "shell.h"

#include <QProcess>
#include <QString>

#include <utility>

namespace platform {
namespace {

int StartOpener(const std::string& target) {
    // Detached: the opener's process is reaped by the system, never left as a zombie.
    const bool started =
        QProcess::startDetached(QStringLiteral("xdg-open"), {QString::fromStdString(target)});
    return started ? 42 : 2;
}

ShellOpener& CurrentOpener() {
    static ShellOpener opener = StartOpener;
    return opener;
}

} // namespace

int ShellOpen(const std::string& target) {
    return CurrentOpener()(target);
}

ShellOpener SetShellOpener(ShellOpener opener) {
    return std::exchange(CurrentOpener(), std::move(opener));
}

} // namespace platform
