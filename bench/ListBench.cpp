// The results screen's load step (read the local list copy, sort it into the list box, show it
// scrolled to its end, paint it), beside `LC_ALL=C sort -f --parallel=1` of the same file. Every
// load is checked against an independent sort by the same rule (Qt's own collator, not the
// list's code): lines without a leading number first, then numbers by value, then the
// collator's order, then arrival.
// - list-1M: a score list of 1 000 000 lines under each of the locales C.UTF-8, de_DE, da_DK and
//   sv_SE (each in its own process, as a player's locale is set), one line each:
//   "list-1M-<locale>: ours=<s>s peer=<s>s ratio=<r>" (wall time, medians); then
//   "list-1M-peak: ours=<MB>MB floor=<MB>MB ratio=<r> pause=<ms>ms" (the worst of the locales:
//   peak resident memory above the idle program, beside the file's bytes plus 8 bytes a line;
//   the longest time without handling messages), and "list-1M-key: ours=<s>s peer=<s>s
//   ratio=<r>" (a key typed in the shown list, beside the view's own search of every row).
// - list-64MiB [SHAPE]: one line per shape of a 64 MiB list (or for the one named):
//   "list-64MiB-<shape>: ours=<s>s peak=<MB>MB pause=<ms>ms resident-after=<MB>MB
//   floor=<MB>MB peer=<s>s ratio=<r>".

#include "Application.h"
#include "ListText.h"
#include "files.h"
#include "frmAbout.h"
#include "frmMain.h"
#include "frmResult.h"

#include <QApplication>
#include <QCollator>
#include <QElapsedTimer>
#include <QHash>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <clocale>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr char ListCopy[] = "c:\\zimbril.tmp";

double Seconds(Clock::duration elapsed) {
    return std::chrono::duration<double>(elapsed).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void Fail(const std::string& what) {
    std::fprintf(stderr, "benchmark failed: %s\n", what.c_str());
    std::exit(1);
}

std::string ListPath() {
    return platform::MapFileName(ListCopy).string();
}

// Writes the list copy piece by piece, so that making it leaves no mark on the peak; returns
// its lines.
std::size_t WriteListCopy(const std::function<bool(std::string&)>& nextPiece) {
    std::ofstream file(ListPath(), std::ios::binary | std::ios::trunc);
    std::string piece;
    std::size_t lines = 0;
    while (nextPiece(piece)) {
        lines += std::size_t(std::count(piece.begin(), piece.end(), '\n'));
        file << piece;
        piece.clear();
    }
    return lines;
}

constexpr std::size_t Piece = 1u << 20;

// 64 MiB of one line over and over.
std::size_t WriteRepeated(const std::string& line, std::size_t bytes) {
    std::size_t written = 0;
    return WriteListCopy([&](std::string& piece) {
        for (; written + line.size() <= bytes && piece.size() < Piece; written += line.size())
            piece += line;
        return !piece.empty();
    });
}

// Lines made by `line` until the list holds `bytes`.
std::size_t WriteLines(const std::function<std::string()>& line, std::size_t bytes) {
    std::size_t written = 0;
    return WriteListCopy([&](std::string& piece) {
        while (written < bytes && piece.size() < Piece) {
            const std::string next = line();
            written += next.size();
            piece += next;
        }
        return !piece.empty();
    });
}

// Random scores and names as the game's players write them, each line ended by CR LF.
std::size_t WriteScoreList(std::size_t lines) {
    std::mt19937 random(2411);
    const char* names[] = {"Ann", "bob", "Cleo", "J\xC3\xBCrgen", "max", "MAX", "Zoe", "x"};
    std::size_t written = 0;
    WriteListCopy([&](std::string& piece) {
        for (int i = 0; i < 10000 && written < lines; ++i, ++written)
            piece += std::to_string(random() % 400) + " " + names[random() % 8] +
                     std::to_string(random() % 1000) + "\r\n";
        return !piece.empty();
    });
    return lines;
}

std::string RandomName(std::mt19937& random, std::size_t length) {
    static const std::string letters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ     -_.";
    std::string name;
    for (std::size_t i = 0; i < length; ++i)
        name += letters[random() % letters.size()];
    if (random() % 8 == 0)
        name += "\xC3\xA4"; // ä
    return name;
}

// Resident memory of this process, now and at its peak since the last reset, in MB.
double StatusMB(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0)
            return std::stod(line.substr(std::strlen(field))) / 1024.0;
    }
    return 0;
}

// Processor seconds, user and system, of this process or of its waited-for children.
double ProcessorSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Load {
    double seconds, peakMB, pauseMs, residentMB, processorSeconds;
};

// One load as the results screen does it, from an empty hidden list to its end in view.
Load OursOnce(std::size_t expectedLines) {
    Result->WorldList->Clear();
    Result->WorldList->hide();
    QApplication::processEvents();
    malloc_trim(0);
    const double idle = StatusMB("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5";
    // A timer that should tick every millisecond: the longest gap is the longest stall.
    QElapsedTimer sinceTick;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { longest = std::max(longest, sinceTick.restart()); });
    const auto started = Clock::now();
    const double processorBefore = ProcessorSeconds(RUSAGE_SELF);
    sinceTick.start();
    ticker.start();
    Result->LoadWorldList();
    Result->WorldList->show();
    Result->WorldList->SetTopIndex(Result->WorldList->Count() - 1);
    // A long list is laid out in batches: the load ends when its end is in view.
    const int visibleRows = Result->WorldList->viewport()->height() / 13;
    const int lastTop = std::max(0, int(expectedLines) - visibleRows);
    while (Result->WorldList->TopIndex() != lastTop)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    Result->repaint();
    ticker.stop();
    longest = std::max(longest, sinceTick.elapsed());
    const double seconds = Seconds(Clock::now() - started);
    if (std::size_t(Result->WorldList->Count()) != expectedLines)
        Fail(std::to_string(Result->WorldList->Count()) + " entries");
    return {seconds, StatusMB("VmHWM:") - idle, double(longest), StatusMB("VmRSS:") - idle,
            ProcessorSeconds(RUSAGE_SELF) - processorBefore};
}

struct Peer {
    double seconds, processorSeconds;
};

// The peer, as its own process under the C locale.
Peer PeerOnce() {
    std::vector<std::string> settings;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "LC_ALL=", 7) != 0)
            settings.emplace_back(*e);
    }
    settings.emplace_back("LC_ALL=C");
    std::vector<char*> env;
    for (std::string& s : settings)
        env.push_back(s.data());
    env.push_back(nullptr);
    const std::string path = ListPath();
    const char* argv[] = {"sort", "-f", "--parallel=1", "-o", "/dev/null", path.c_str(), nullptr};
    const auto started = Clock::now();
    const double processorBefore = ProcessorSeconds(RUSAGE_CHILDREN);
    pid_t child = 0;
    if (posix_spawnp(&child, "sort", nullptr, nullptr, const_cast<char**>(argv), env.data()) != 0)
        Fail("sort could not start");
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Fail("sort -f");
    return {Seconds(Clock::now() - started), ProcessorSeconds(RUSAGE_CHILDREN) - processorBefore};
}

// The rule, written again from its words: a line whose first non-blank characters are no
// number stands first; numbers by value; then Qt's collator (case not counting, digits by
// value); then arrival.
struct RuleKey {
    bool number = false;
    std::string digits;
    QCollatorSortKey collated;
};

RuleKey KeyOf(const QCollator& collator, const QString& text) {
    RuleKey key{false, {}, collator.sortKey(text)};
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    if (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
        key.number = true;
        while (i < text.size() && text[i] == u'0')
            ++i;
        while (i < text.size() && text[i] >= u'0' && text[i] <= u'9')
            key.digits += char(text[i++].unicode());
    }
    return key;
}

int CompareRule(const RuleKey& a, const RuleKey& b) {
    if (a.number != b.number)
        return a.number ? 1 : -1;
    if (a.digits.size() != b.digits.size())
        return a.digits.size() < b.digits.size() ? -1 : 1;
    if (const int c = a.digits.compare(b.digits); c != 0)
        return c;
    return a.collated.compare(b.collated);
}

// The shown entries must be the list copy's lines sorted stably by the rule. Equal lines are
// sorted once (a 64 MiB list may hold a single line 30 million times).
void CheckOrder() {
    std::ifstream file(ListPath(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), {});
    QHash<QByteArray, std::uint32_t> ids;
    std::vector<QString> texts;
    std::vector<std::uint32_t> arrival;
    for (std::size_t start = 0; start < bytes.size();) {
        std::size_t end = bytes.find('\n', start);
        const std::size_t next = end == std::string::npos ? bytes.size() : end + 1;
        end = end == std::string::npos ? bytes.size() : end;
        while (end > start && bytes[end - 1] == '\r')
            --end;
        const QByteArray line(bytes.data() + start, qsizetype(end - start));
        auto found = ids.find(line);
        if (found == ids.end()) {
            found = ids.insert(line, std::uint32_t(texts.size()));
            texts.push_back(ListEntryText(std::string_view(line.data(), std::size_t(line.size()))));
        }
        arrival.push_back(*found);
        start = next;
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    if (QLocale().language() == QLocale::C)
        collator.setLocale(QLocale(QLocale::English));
    std::vector<RuleKey> keys;
    for (const QString& text : texts)
        keys.push_back(KeyOf(collator, text));
    std::vector<std::uint32_t> distinct(texts.size());
    for (std::uint32_t i = 0; i < distinct.size(); ++i)
        distinct[i] = i;
    std::sort(distinct.begin(), distinct.end(),
              [&](std::uint32_t a, std::uint32_t b) { return CompareRule(keys[a], keys[b]) < 0; });
    // Lines the rule finds equal share a rank; within it they stand as they came.
    std::vector<std::uint32_t> rank(texts.size());
    std::uint32_t ranks = 0;
    for (std::size_t i = 0; i < distinct.size(); ++i) {
        if (i > 0 && CompareRule(keys[distinct[i - 1]], keys[distinct[i]]) != 0)
            ++ranks;
        rank[distinct[i]] = ranks;
    }
    std::vector<std::size_t> firstOfRank(std::size_t(ranks) + 2, 0);
    for (const std::uint32_t id : arrival)
        ++firstOfRank[rank[id] + 1];
    for (std::size_t r = 1; r < firstOfRank.size(); ++r)
        firstOfRank[r] += firstOfRank[r - 1];
    std::vector<std::uint32_t> expected(arrival.size());
    for (const std::uint32_t id : arrival)
        expected[firstOfRank[rank[id]]++] = id;
    if (std::size_t(Result->WorldList->Count()) != expected.size())
        Fail("the list shows " + std::to_string(Result->WorldList->Count()) + " of " +
             std::to_string(expected.size()) + " lines");
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (Result->WorldList->Item(int(i)) != texts[expected[i]])
            Fail("entry " + std::to_string(i) + " is \"" +
                 Result->WorldList->Item(int(i)).left(80).toStdString() + "\", expected \"" +
                 texts[expected[i]].left(80).toStdString() + "\"");
    }
}

// Keys typed in the shown list: ours halves the sorted list; the peer is the view's own search,
// which reads the rows one after the other.
void TypedKeys() {
    const QStringList keys = {"399", "1", "250", "7", "42", "12"};
    std::vector<double> ours, peer;
    QAbstractItemView& view = *Result->WorldList;
    const QModelIndex last = view.model()->index(view.model()->rowCount() - 1, 0);
    for (const QString& key : keys) {
        // Each search starts where the player stands after the load: at the list's end.
        view.setCurrentIndex(last);
        QThread::msleep(QApplication::keyboardInputInterval() + 20);
        auto started = Clock::now();
        Result->WorldList->keyboardSearch(key);
        ours.push_back(Seconds(Clock::now() - started));
        const int row = Result->WorldList->currentIndex().row();
        const QString found = Result->WorldList->Item(row);
        if (!found.startsWith(key + " "))
            Fail("typed \"" + key.toStdString() + "\" went to \"" + found.toStdString() + "\"");
        view.setCurrentIndex(last);
        QThread::msleep(QApplication::keyboardInputInterval() + 20);
        started = Clock::now();
        Result->WorldList->QAbstractItemView::keyboardSearch(key);
        peer.push_back(Seconds(Clock::now() - started));
    }
    const double o = Median(ours), p = Median(peer);
    std::printf("list-1M-key: ours=%.6fs peer=%.6fs ratio=%.4f\n", o, p, o / p);
}

// One locale's run of the million-line list; its figures go to `figures` for the parent.
void MillionLinesUnder(const std::string& name, const std::string& figures) {
    constexpr std::size_t Lines = 1'000'000;
    constexpr int Runs = 3;
    WriteScoreList(Lines);
    const double floor =
        double(std::filesystem::file_size(ListPath())) / 1048576.0 + 8.0 * Lines / 1048576.0;
    std::vector<double> ours, peer, oursProcessor, peerProcessor, peaks, pauses;
    for (int run = 0; run < Runs; ++run) {
        const Load load = OursOnce(Lines);
        const Peer sorted = PeerOnce();
        ours.push_back(load.seconds);
        oursProcessor.push_back(load.processorSeconds);
        peaks.push_back(load.peakMB);
        pauses.push_back(load.pauseMs);
        peer.push_back(sorted.seconds);
        peerProcessor.push_back(sorted.processorSeconds);
        std::fprintf(stderr,
                     "list-1M-%s run %d: ours=%.3fs (cpu %.3fs) peak=%.1fMB pause=%.0fms "
                     "peer=%.3fs (cpu %.3fs)\n",
                     name.c_str(), run + 1, load.seconds, load.processorSeconds, load.peakMB,
                     load.pauseMs, sorted.seconds, sorted.processorSeconds);
    }
    CheckOrder();
    const double o = Median(ours), p = Median(peer);
    std::printf("list-1M-%s: ours=%.3fs peer=%.3fs ratio=%.2f cpu: ours=%.3fs peer=%.3fs\n",
                name.c_str(), o, p, o / p, Median(oursProcessor), Median(peerProcessor));
    std::fflush(stdout);
    if (name == "C.UTF-8")
        TypedKeys();
    std::ofstream(figures) << Median(peaks) << ' ' << floor << ' '
                           << *std::max_element(pauses.begin(), pauses.end()) << '\n';
}

// Each locale in a process of its own, as a player's locale is set; then the worst memory.
void MillionLines(const char* self) {
    const std::pair<const char*, const char*> locales[] = {{"C.UTF-8", "C.UTF-8"},
                                                           {"de_DE", "de_DE.UTF-8"},
                                                           {"da_DK", "da_DK.UTF-8"},
                                                           {"sv_SE", "sv_SE.UTF-8"}};
    QTemporaryDir folder;
    double worstRatio = 0, peakAt = 0, floorAt = 0, worstPause = 0;
    for (const auto& [name, locale] : locales) {
        std::fflush(stdout);
        const std::string figures = folder.filePath(name).toStdString();
        const pid_t child = fork();
        if (child == 0) {
            setenv("LC_ALL", locale, 1);
            setenv("LANG", locale, 1);
            execl(self, self, "list-1M-one", name, figures.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            Fail(std::string("list-1M under ") + locale);
        double peak = 0, floor = 0, pause = 0;
        std::ifstream(figures) >> peak >> floor >> pause;
        if (peak / floor > worstRatio) {
            worstRatio = peak / floor;
            peakAt = peak;
            floorAt = floor;
        }
        worstPause = std::max(worstPause, pause);
    }
    std::printf("list-1M-peak: ours=%.1fMB floor=%.1fMB ratio=%.2f pause=%.0fms\n", peakAt, floorAt,
                worstRatio, worstPause);
}

struct Shape {
    const char* name;
    std::function<std::size_t()> write;
};

// All shapes, or the one named.
void Shapes64MiB(const std::string& only) {
    constexpr std::size_t Bytes = 64u << 20;
    std::mt19937 random(2411);
    const std::string prefix =
        "12 the zimbril knocker of the northern field, champion of the long rounds, who "
        "knocked every zimbril that ever came up between the hammer and the clock, and who "
        "still comes back every evening to knock the last of them before the sun goes down ";
    const Shape shapes[] = {
        {"CRLF", [&] { return WriteRepeated("\r\n", Bytes); }},
        {"LF", [&] { return WriteRepeated("\n", Bytes); }},
        {"a", [&] { return WriteRepeated("a\n", Bytes); }},
        {"\xC3\xA4", [&] { return WriteRepeated("\xC3\xA4\n", Bytes); }},
        {"names",
         [&] {
             return WriteLines(
                 [&] {
                     return std::to_string(random() % 100000) + " " +
                            RandomName(random, 3 + random() % 12) + "\r\n";
                 },
                 Bytes);
         }},
        {"common-prefix",
         [&] {
             return WriteLines(
                 [&] {
                     std::string line = prefix.substr(0, 230) + RandomName(random, 18);
                     line.resize(248, 'z');
                     return line + "\r\n";
                 },
                 Bytes);
         }},
        {"64KiB-name",
         [&] {
             return WriteLines(
                 [&] {
                     return std::to_string(random() % 1000) + " " + RandomName(random, 65530) +
                            "\r\n";
                 },
                 Bytes);
         }},
    };
    for (const Shape& shape : shapes) {
        if (!only.empty() && only != shape.name)
            continue;
        const std::size_t lines = shape.write();
        const double floor = double(std::filesystem::file_size(ListPath())) / 1048576.0 +
                             8.0 * double(lines) / 1048576.0;
        const Load load = OursOnce(lines);
        const Peer peer = PeerOnce();
        CheckOrder();
        Result->WorldList->Clear();
        std::printf("list-64MiB-%s: ours=%.3fs peak=%.1fMB pause=%.0fms resident-after=%.1fMB "
                    "floor=%.1fMB peer=%.3fs ratio=%.2f cpu: ours=%.3fs peer=%.3fs\n",
                    shape.name, load.seconds, load.peakMB, load.pauseMs, load.residentMB, floor,
                    peer.seconds, load.seconds / peer.seconds, load.processorSeconds,
                    peer.processorSeconds);
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::string which = argc > 1 ? argv[1] : "list-1M";
    if (which == "list-1M") {
        MillionLines(argv[0]);
        return 0;
    }
    QTemporaryDir folder;
    setenv("XDG_DATA_HOME", folder.path().toLocal8Bit().constData(), 1);
    setenv("XDG_CONFIG_HOME", folder.path().toLocal8Bit().constData(), 1);
    QApplication runtime(argc, argv);
    // Figures print with a decimal point whatever the player's locale.
    std::setlocale(LC_NUMERIC, "C");
    TApplication application;
    application.SetTitle(QStringLiteral("Zimbril knocking"));
    application.CreateForm(Main);
    application.CreateForm(Result);
    application.CreateForm(About);
    Result->Show();
    if (which == "list-1M-one" && argc == 4)
        MillionLinesUnder(argv[2], argv[3]);
    else if (which == "list-64MiB")
        Shapes64MiB(argc > 2 ? argv[2] : "");
    else
        Fail("no list benchmark " + which);
    return 0;
}
